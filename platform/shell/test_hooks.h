#pragma once
// Hooks for the program's own end-to-end tests, active only when their environment variables
// are set; a normal start never sets them.
//   QUILLMERE_TEST_PING_EVENTS=1     the shell emits "quillmere-test-ping" {"n":k} every 300 ms
//   QUILLMERE_TEST_SCREENSHOT=PATH   (window) once the page shows a command answer and an event
//                                    and has run the theme commands, write PATH (PNG of the
//                                    window) and PATH.json, then exit
//   QUILLMERE_TEST_ASSET_PATHS=A|B   (with the screenshot) the page loads these files through
//                                    the asset scheme and the report says which loaded
//   QUILLMERE_TEST_DESKTOP_THEME=N   (with the screenshot) after the theme commands the page
//                                    also waits for N changes of the interface's theme (the
//                                    test changes the desktop's), and the window prints
//                                    "QUILLMERE_TEST_DESKTOP_THEME n" on standard output once
//                                    it has seen n of them (0: waiting for the first)
//   QUILLMERE_TEST_FIRST_PAINT=1     (window) print "QUILLMERE_FIRST_PAINT" on standard output
//                                    once the first page has painted (start-up benchmark)
//   QUILLMERE_TEST_EVENT_REPLAY=N    (headless) the bridge keeps only the last N events for
//                                    streams that resume, so that a test can outrun it quickly

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace qm::shell {

inline constexpr const char* kTestPingEvent = "quillmere-test-ping";

inline bool test_ping_events() {
  const char* v = std::getenv("QUILLMERE_TEST_PING_EVENTS");
  return v && *v && std::string(v) != "0";
}

inline std::optional<std::size_t> test_event_replay_limit() {
  const char* v = std::getenv("QUILLMERE_TEST_EVENT_REPLAY");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end) return std::nullopt;
  return static_cast<std::size_t>(n);
}

inline constexpr const char* kTestFirstPaintLine = "QUILLMERE_FIRST_PAINT";

inline bool test_report_first_paint() {
  const char* v = std::getenv("QUILLMERE_TEST_FIRST_PAINT");
  return v && *v && std::string(v) != "0";
}

inline constexpr const char* kTestDesktopThemeLine = "QUILLMERE_TEST_DESKTOP_THEME";

inline int test_desktop_theme_changes() {
  const char* v = std::getenv("QUILLMERE_TEST_DESKTOP_THEME");
  return v ? std::max(0, std::atoi(v)) : 0;
}

inline std::string test_screenshot_path() {
  const char* v = std::getenv("QUILLMERE_TEST_SCREENSHOT");
  return v ? v : "";
}

// The paths of QUILLMERE_TEST_ASSET_PATHS as a JSON array text ("[]" when unset).
inline std::string test_asset_paths_json() {
  const char* v = std::getenv("QUILLMERE_TEST_ASSET_PATHS");
  std::string out = "[";
  std::string text = v ? v : "";
  std::size_t start = 0;
  bool first = true;
  while (!text.empty() && start <= text.size()) {
    std::size_t bar = text.find('|', start);
    std::string item = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!first) out += ",";
    first = false;
    out += "\"";
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    out += "\"";
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out + "]";
}

}  // namespace qm::shell
