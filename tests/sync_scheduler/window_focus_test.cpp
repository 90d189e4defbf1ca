// The window build's focus events reach the scheduler: under a virtual X server of its own, the
// test gives the program's window "main" the keyboard focus and then takes it away to a window
// of its own; the scheduler then sets its terminal pass 20 s ahead.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/child.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/db.h"
#include "tests/e2e/program.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The mapped top-level window titled `title`, if any.
std::optional<Window> find_window(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attrs;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name && XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

TEST(WindowFocus, LosingFocusOfMainSchedulesTheTerminalPass) {
  if (!qm::test::program_on_path("Xvfb")) GTEST_SKIP() << "no Xvfb";
  const std::string display = ":" + std::to_string(300 + getpid() % 600);
  qm::proc::SpawnOptions xo;
  xo.argv = {"Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  xo.pipe_stdin = false;
  auto xvfb = qm::proc::Child::spawn(xo);
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
  XSetErrorHandler(ignore_x_errors);
  Display* d = nullptr;
  ASSERT_TRUE(qm::test::wait_until([&] { return (d = XOpenDisplay(display.c_str())) != nullptr; }, 20s, 50ms));

  // A data folder whose stored log level shows the scheduler's DEBUG lines.
  qm::test::TempFolder data;
  const fs::path app_data = data.path() / "app.quillmere.desktop";
  fs::create_directories(app_data);
  {
    auto conn = qm::db::Connection::open((app_data / "data.db").string());
    qm::db::schema::run_migrations(*conn);
    conn->execute("INSERT INTO settings (key, value, updated_at) VALUES ('log_level_rust', 'debug', "
                  "'2026-01-01T00:00:00+00:00')");
  }
  qm::e2e::Program program({}, {{"DISPLAY", display},
                                {"XDG_DATA_HOME", data.path().string()},
                                {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  // With a window the console log goes to standard output.
  auto logged = [&](const std::string& text) {
    return program.output().find(text) != std::string::npos || program.log_output().find(text) != std::string::npos;
  };
  std::optional<Window> main_window;
  ASSERT_TRUE(qm::test::wait_until([&] { return (main_window = find_window(d, "Quillmere")).has_value(); }, 60s, 100ms))
      << program.log_output();
  ASSERT_TRUE(qm::test::wait_until(
      [&] { return logged("Log level set to: debug"); }, 60s, 50ms))
      << program.output();

  // Focus to "main", then to a window of the test's own.
  // Once the server has moved the focus, the program's focus-in comes before the focus-out
  // that the next change sends it.
  ASSERT_TRUE(qm::test::wait_until(
      [&] {
        XSetInputFocus(d, *main_window, RevertToParent, CurrentTime);
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(d, &focused, &revert);
        return focused == *main_window;
      },
      30s, 20ms));
  Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(d, other);
  XSync(d, False);
  ASSERT_TRUE(qm::test::wait_until(
      [&] {
        XSetInputFocus(d, other, RevertToParent, CurrentTime);
        XSync(d, False);
        return logged("Terminal sync pass due in 20s");
      },
      30s, 200ms))
      << program.output();

  program.stop(SIGTERM, 30s);
  XCloseDisplay(d);
}
