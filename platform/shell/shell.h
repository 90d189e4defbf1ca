#pragma once
// The application shell: one interface, two bridges. The window bridge hosts the embedded page
// in a WebKitGTK window "main"; the headless bridge serves the same page and the same IPC over
// HTTP on 127.0.0.1 so a real browser can drive the program. Heavy toolkit headers stay in the
// .cpp files so that this header is cheap to include.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/events/emitter.h"
#include "platform/shell/ipc.h"

namespace qm::shell {

// One answer of the application scheme (the embedded interface).
struct AssetResponse {
  int status = 200;                                          // 200, or 404/500 on failure
  std::string mime_type;                                     // e.g. "text/html"
  std::string body;                                          // the file's bytes
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (the CSP of a page)
};

// Given the request path exactly as received (still percent-encoded, query removed, e.g.
// "/", "/index.html", "/assets/x.js/"), returns the answer. The path fallbacks and the
// content-security policy are the caller's; the shell adds nothing to the headers.
using AssetProvider = std::function<AssetResponse(std::string_view path)>;

// The back channel of hidden fetch windows: receives the request's URI text and body and
// returns the text that the answer carries. Never throws toward the shell.
using WvfHandler = std::function<std::string(std::string_view uri, std::string body)>;

// Keyboard focus of a window changed. `label` is the window's label ("main").
using FocusCallback = std::function<void(std::string_view label, bool focused)>;

class Shell;

// The settings of the window "main" that GTK can express.
struct WindowSettings {
  std::string label = "main";
  std::string title = "Quillmere";
  std::string url = "index.html";  // relative to the application scheme's root
  int width = 1200;
  int height = 800;
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = false;  // drops reach the page, not the back end
  // Optional 32 x 32 RGBA icon (4096 bytes); empty means none.
  std::vector<std::uint8_t> icon_rgba;
};

struct ShellConfig {
  WindowSettings window;
  AssetProvider assets;             // the embedded interface (application scheme, headless GET)
  ipc::Handler ipc;                 // every command the page invokes; replies exactly once
  std::string app_data_dir;         // root of the asset scheme: only files below it are served
  FocusCallback on_focus;           // focus changes of window "main" only
  std::function<void()> on_exit;    // runs once, on the main thread, when the event loop ends
  // Runs once on the main thread when the event loop is ready, before any command is
  // dispatched (the window exists but does not paint until it returns). The headless bridge
  // prints its URL line only after it returns.
  std::function<void(Shell&)> setup;
  WvfHandler wvf;                   // "quillmere-wvf" deliveries; empty answers ""
  // A page went away (the window loaded another, a headless page's last event stream closed);
  // called with the name its requests carried (ipc::Request::page), from any thread.
  std::function<void(const std::string& page)> on_page_gone;
  bool headless = false;
  std::uint16_t port = 0;           // headless only; 0 = any free port
  // The program's own argv, kept for a restart (re-executes /proc/self/exe with it).
  std::vector<std::string> argv;
};

class Shell : public qm::EventEmitter {
 public:
  ~Shell() override = default;

  // Blocks in the event loop until an exit is requested (window closed, SIGINT/SIGTERM,
  // request_exit). Runs `on_exit` once afterwards and returns the exit status. After a
  // requested restart it re-executes the program instead of returning.
  virtual int run() = 0;

  // Ends the event loop with `status`; callable from any thread.
  virtual void request_exit(int status = 0) = 0;
  // Ends the event loop, runs `on_exit`, then starts the program anew with the same argv.
  virtual void request_restart() = 0;

  // Runs `fn` on the main (event-loop) thread; callable from any thread.
  virtual void dispatch(std::function<void()> fn) = 0;

  // Event names may hold letters, digits, "-", "/", ":" and "_"; others are dropped.
  void emit(std::string_view event, std::string payload_json) override = 0;
  // The event for one page only (ipc::Request::page); nothing when that page is gone.
  virtual void emit_to_page(std::string_view page, std::string_view event, std::string payload_json) = 0;

  virtual bool headless() const = 0;
  // Headless: the page's address with its token ("http://127.0.0.1:PORT/?token=..."); the
  // window bridge answers "".
  virtual std::string url() const = 0;
};

// Errors while building a shell (no display, port in use) are thrown as ShellError.
struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Needs a display; initialises GTK. Throws ShellError when GTK cannot start.
std::unique_ptr<Shell> make_window_shell(ShellConfig config);
// Binds 127.0.0.1:config.port at once. Throws ShellError when it cannot listen.
std::unique_ptr<Shell> make_headless_shell(ShellConfig config);
// Picks one of the two by `config.headless`.
std::unique_ptr<Shell> make_shell(ShellConfig config);

// True for names the shell lets through to the page (letters, digits, "-", "/", ":", "_").
bool is_valid_event_name(std::string_view name);

// An event's payload as the page gets it. An error event ("chat-error", "sync-error", a
// "-warning") carries texts from elsewhere (a provider's or a server's answer), so every
// secret the process knows is masked in its string values; every other event (a reply, a
// card) goes as built, without a scan or a copy.
void mask_error_event(std::string_view name, std::string& payload_json);

}  // namespace qm::shell
