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
//   QUILLMERE_TEST_SYNC_RENAME_GATE=PATH
//                                    (two-program sync tests) while a FIFO exists at PATH,
//                                    every publication of this program stops once its
//                                    temporary artifact is complete, right before its last
//                                    look at the container and its rename: it writes one line
//                                    to PATH, then waits until a writer has opened and closed
//                                    the FIFO PATH + ".go". Without a FIFO at PATH the
//                                    publication goes on at once. A test thus holds one
//                                    device's publication in that window while another
//                                    device publishes.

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

// The rename gate's FIFO path, when QUILLMERE_TEST_SYNC_RENAME_GATE is set.
inline std::optional<std::string> test_sync_rename_gate() {
  const char* v = std::getenv("QUILLMERE_TEST_SYNC_RENAME_GATE");
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Stops at the rename gate whose FIFO is `path` until the test lets the publication go on;
// returns at once when there is no FIFO there (no gate now).
void wait_at_test_sync_rename_gate(const std::string& path);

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
