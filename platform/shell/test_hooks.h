#pragma once
// Hooks for the program's own end-to-end tests, active only when their environment variables
// are set; a normal start never sets them.
//   QUILLMERE_TEST_PING_EVENTS=1     the shell emits "quillmere-test-ping" {"n":k} every 300 ms
//   QUILLMERE_TEST_SCREENSHOT=PATH   (window) once the page shows a command answer and an event,
//                                    write PATH (PNG of the window) and PATH.json, then exit

#include <cstdlib>
#include <string>

namespace qm::shell {

inline constexpr const char* kTestPingEvent = "quillmere-test-ping";

inline bool test_ping_events() {
  const char* v = std::getenv("QUILLMERE_TEST_PING_EVENTS");
  return v && *v && std::string(v) != "0";
}

inline std::string test_screenshot_path() {
  const char* v = std::getenv("QUILLMERE_TEST_SCREENSHOT");
  return v ? v : "";
}

}  // namespace qm::shell
