// The real program in a real WebKitGTK window under a virtual X server: the page loads from the
// application scheme, calls a command over the IPC scheme, receives events, loads an image
// through the asset scheme (inside the application-data folder only), follows the page's
// light/dark choice with its native frame, follows the desktop's theme while it runs when the
// choice is the desktop's, and the window is photographed.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "tests/e2e/fake_portal.h"
#include "tests/e2e/program.h"
#include "tests/e2e/xsettings.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

using namespace qm::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void write_png(const fs::path& file) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(pb, 0xff0000ff);
  gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

// A desktop of the test's own, never the display of the person running the test: a private X
// server with the test as its settings daemon (the theme's name, as GTK hears it), and a
// settings portal (the colour scheme) on a session bus of its own.
struct PrivateDesktop {
  std::optional<qm::test::ChildProcess> xvfb;
  std::string display;
  std::optional<XSettingsDaemon> settings;
  qm::test::TempFolder bus;
  std::optional<FakeSettingsPortal> portal;

  PrivateDesktop(guint32 scheme, bool read_one) {
    xvfb.emplace(qm::test::ChildOptions({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}));
    const auto number = xvfb->wait_for_line("", 30s);
    if (!number || number->empty()) throw std::runtime_error("Xvfb reported no display: " + xvfb->err());
    display = ":" + *number;
    settings.emplace(display);
    settings->set("Net/ThemeName", "Adwaita");
    portal.emplace(bus.path(), scheme, read_one);
  }

  // What the window needs of it; the DMA-BUF renderer paints outside what an X screenshot reads
  // back under Xvfb, and the accessibility bus is not on the test's bus.
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", portal->address()}, {"NO_AT_BRIDGE", "1"},
            {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  }
};

TEST(Window, PageCommandEventAssetAndScreenshot) {
  if (!qm::test::program_on_path("Xvfb")) GTEST_SKIP() << "no Xvfb";
  // No colour scheme preferred at the portal at first.
  PrivateDesktop desk(0, true);
  XSettingsDaemon& desktop = *desk.settings;
  FakeSettingsPortal& portal = *desk.portal;

  qm::test::TempFolder out;
  // Kept in the build folder so a person can look at what the window showed.
  const fs::path shot = qm::test::binary_dir() / "e2e-window.png";
  fs::remove(shot);
  fs::remove(shot.string() + ".json");
  const fs::path outside = out.path() / "outside.png";
  write_png(outside);

  std::map<std::string, std::string> env = desk.env();
  env["QUILLMERE_TEST_PING_EVENTS"] = "1";
  env["QUILLMERE_TEST_SCREENSHOT"] = shot.string();
  env["QUILLMERE_TEST_DESKTOP_THEME"] = "4";

  // A data folder prepared in advance, so the inside image exists before the page asks.
  qm::test::TempFolder data;
  const fs::path inside = data.path() / "app.quillmere.desktop" / "images/2026/deep/inside.png";
  fs::create_directories(inside.parent_path());
  write_png(inside);
  env["XDG_DATA_HOME"] = data.path().string();
  env["QUILLMERE_TEST_ASSET_PATHS"] = inside.string() + "|" + outside.string();

  Program program({}, env);
  // Once the page's own theme commands have put the window back on the desktop's theme, the
  // desktop changes its theme, waiting each time for the page to follow: dark and light again by
  // the theme's name (as GTK hears it from the settings daemon), then dark by the colour
  // scheme of the portal, and back to no preference there.
  const std::string line = "QUILLMERE_TEST_DESKTOP_THEME ";
  const std::vector<std::function<void()>> changes = {
      [&] { desktop.set("Net/ThemeName", "Adwaita-dark"); }, [&] { desktop.set("Net/ThemeName", "Adwaita"); },
      [&] { portal.set_scheme(1); }, [&] { portal.set_scheme(0); }};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (!program.wait_for_line(line + std::to_string(i), i ? 20s : 90s)) break;
    changes[i]();
  }
  auto code = program.wait_exit(120s);
  ASSERT_TRUE(code.has_value()) << "the window run did not end\n" << program.output();
  std::ifstream report_in(shot.string() + ".json");
  ASSERT_TRUE(report_in) << "no report; output:\n" << program.output();
  nlohmann::json report = nlohmann::json::parse(report_in);
  EXPECT_EQ(*code, 0) << report.dump();
  EXPECT_EQ(report["ready"], true) << report.dump();
  EXPECT_TRUE(report["keychain"] == "yes" || report["keychain"] == "no") << report.dump();
  EXPECT_GE(report["events"].get<int>(), 1);
  // The first event arrived whole, name and payload: the shell's ping, or the window's word on
  // its theme when the page's first theme command came before the first ping.
  const std::string first = report.value("firstEvent", "");
  EXPECT_TRUE(first.rfind("quillmere-test-ping {\"n\":", 0) == 0 ||
              first == "window-theme-changed {\"theme\":\"dark\"}")
      << first;
  EXPECT_EQ(report["assets"][inside.string()], "loaded") << report.dump();
  EXPECT_EQ(report["assets"][outside.string()], "refused") << report.dump();
  EXPECT_EQ(report["title"], "Quillmere");
  // The interface started under the window's content-security policy without a refusal.
  EXPECT_EQ(report["policyViolations"], 0) << report.dump();

  // The native window follows the page's theme choice: away from the desktop's theme, back,
  // away again, then the desktop's own (null). A value that is no theme is refused.
  const auto& theme = report["theme"];
  ASSERT_TRUE(theme.is_object()) << report.dump();
  EXPECT_FALSE(theme.contains("error")) << theme.dump();
  const std::string initial = theme.value("initial", "");
  ASSERT_TRUE(initial == "light" || initial == "dark") << theme.dump();
  const std::string other = initial == "dark" ? "light" : "dark";
  const std::vector<std::pair<nlohmann::json, std::string>> want = {
      {other, other}, {initial, initial}, {other, other}, {nullptr, initial}};
  ASSERT_EQ(theme["steps"].size(), want.size()) << theme.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(theme["steps"][i]["value"], want[i].first) << i << " " << theme.dump();
    EXPECT_EQ(theme["steps"][i]["theme"], want[i].second) << i << " " << theme.dump();
  }
  EXPECT_NE(theme.value("refused", nlohmann::json()).dump().find("purple"), std::string::npos)
      << theme.dump();
  // The desktop's theme as the settings daemon gave it at start, then each change of it while
  // the window runs, as the interface took it and the frame reports it.
  EXPECT_EQ(initial, "light") << theme.dump();
  EXPECT_EQ(theme.value("initialScheme", ""), "light") << theme.dump();
  EXPECT_EQ(theme.value("initialPage", ""), "light") << theme.dump();
  const nlohmann::json follows = nlohmann::json::parse(R"([
      {"page": "dark", "theme": "dark"}, {"page": "light", "theme": "light"},
      {"page": "dark", "theme": "dark"}, {"page": "light", "theme": "light"}])");
  EXPECT_EQ(theme.value("desktop", nlohmann::json::object()).value("changes", nlohmann::json()), follows)
      << theme.dump();

  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(shot.c_str(), &err);
  ASSERT_NE(pb, nullptr) << (err ? err->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pb), 1200);
  EXPECT_EQ(gdk_pixbuf_get_height(pb), 800);
  // Something was painted: text makes many distinct colours, a blank window one.
  std::set<std::uint32_t> colours;
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 600; ++x) {
      const guchar* p = px + y * stride + x * n;
      colours.insert((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  }
  EXPECT_GT(colours.size(), 4u);
  g_object_unref(pb);
}

// A desktop dark from the start by its colour scheme, at a portal older than ReadOne: the window
// starts dark and so does the interface, although the page's preferred colour scheme (without
// a GPU) says light.
TEST(Window, StartsOnTheDesktopsColourSchemeFromAnOlderPortal) {
  if (!qm::test::program_on_path("Xvfb")) GTEST_SKIP() << "no Xvfb";
  PrivateDesktop desk(1, false);
  const fs::path shot = qm::test::binary_dir() / "e2e-window-dark.png";
  fs::remove(shot.string() + ".json");
  std::map<std::string, std::string> env = desk.env();
  env["QUILLMERE_TEST_PING_EVENTS"] = "1";
  env["QUILLMERE_TEST_SCREENSHOT"] = shot.string();
  Program program({}, env);
  auto code = program.wait_exit(120s);
  ASSERT_TRUE(code.has_value()) << "the window run did not end\n" << program.output();
  std::ifstream report_in(shot.string() + ".json");
  ASSERT_TRUE(report_in) << "no report; output:\n" << program.output();
  const nlohmann::json report = nlohmann::json::parse(report_in);
  EXPECT_EQ(*code, 0) << report.dump();
  const auto& theme = report["theme"];
  ASSERT_TRUE(theme.is_object()) << report.dump();
  EXPECT_EQ(theme.value("initial", ""), "dark") << theme.dump();
  EXPECT_EQ(theme.value("initialPage", ""), "dark") << theme.dump();
  // Back on the desktop's theme after the page's own choices: the portal's dark again.
  ASSERT_EQ(theme["steps"].size(), 4u) << theme.dump();
  EXPECT_EQ(theme["steps"][3]["value"], nullptr) << theme.dump();
  EXPECT_EQ(theme["steps"][3]["theme"], "dark") << theme.dump();
}

}  // namespace
