// The window bridge with a fake command handler and a fake page, in a real WebKitGTK window
// on a private Xvfb display: commands answer once through the "ipc" scheme, events arrive in
// order, the asset scheme serves only the application-data folder, and the "quillmere-wvf"
// back channel is out of the main window's reach (it lives on the hidden fetch windows' context).

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "platform/shell/plugins/plugins.h"
#include "platform/shell/shell.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace qm;
using namespace qm::shell;
using Json = nlohmann::json;

// GTK and WebKit keep process-lifetime allocations that are not faults of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libsoup-3\nleak:libEGL\nleak:libGL\n"
         "leak:libX11\nleak:libepoxy\nleak:libatk\nleak:libharfbuzz\nleak:libgdk_pixbuf\n";
}

namespace {

// The page: every step reports through the bridge, then sends "report".
constexpr const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>t</title></head><body>
<script>
(async function () {
  const q = window.__QUILLMERE__;
  const out = { bridge: !!q, events: [] };
  window.addEventListener('quillmere:event', (e) => out.events.push(e.detail));
  try { out.echo = await q.invoke('echo', { a: 1, s: 'ü' }); } catch (e) { out.echo = 'threw ' + e; }
  try { await q.invoke('fail', {}); out.fail = 'resolved'; } catch (e) { out.fail = e; }
  try { out.twice = await q.invoke('twice'); } catch (e) { out.twice = 'threw'; }
  try { out.wvf = await (await fetch('quillmere-wvf://localhost/slot-1', { method: 'POST', body: 'found it' })).text(); }
  catch (e) { out.wvf = 'threw ' + e; }
  const load = (p) => new Promise((res) => {
    const img = new Image();
    img.onload = () => res('loaded');
    img.onerror = () => res('refused');
    img.src = 'asset://localhost' + encodeURI(p);
  });
  // A frame with an opaque origin inside the application's own page: the bridge must not
  // answer it, even though the window is "main".
  out.framed = await new Promise((res) => {
    window.addEventListener('message', (e) => { if (e.data && e.data.framed) res(e.data.framed); });
    const f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.srcdoc = '<script>fetch("ipc://localhost/echo", { method: "POST", body: "{\\"framed\\":1}" })' +
      '.then((r) => "status " + r.status, () => "threw").then((s) => parent.postMessage({ framed: s }, "*"));<\/script>';
    document.body.appendChild(f);
    setTimeout(() => res('no answer'), 5000);
  });
  out.inside = await load(ASSET_INSIDE);
  out.outside = await load(ASSET_OUTSIDE);
  try { out.confirm = await q.invoke('plugin:dialog|confirm', { message: 'Go on?' }); } catch (e) { out.confirm = 'threw ' + e; }
  const a = document.createElement('a');
  a.href = 'https://example.com/page?x=1';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  const kept = document.createElement('a');  // a link the page handles itself stays with it
  kept.href = 'https://example.com/kept';
  kept.target = '_blank';
  kept.addEventListener('click', (e) => e.preventDefault());
  document.body.appendChild(kept);
  kept.click();
  location.href = 'http://example.org/away';  // a navigation away: blocked, handed over too
  await new Promise((r) => setTimeout(r, 200));
  out.stillHere = location.protocol;
  await q.invoke('focus');
  await q.invoke('emit_now');
  for (let i = 0; i < 100 && out.events.length < 20; i++) await new Promise((r) => setTimeout(r, 50));
  out.title = document.title;
  await q.invoke('report', out);
})();
</script></body></html>)HTML";

// A private X server for this test; nothing when Xvfb is not installed.
// A private X server: it writes its display number on a line once it accepts clients.
struct Xvfb {
  std::optional<qm::test::ChildProcess> child;
  std::string display;
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    try {
      child.emplace(qm::test::ChildOptions(
          {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}));
    } catch (const std::exception&) {
      return;
    }
    if (!child->wait_for_output([](const std::string& out, const std::string&) { return out.find('\n') != std::string::npos; },
                                std::chrono::seconds(20)))
      return;
    const std::string out = child->out();
    display = ":" + out.substr(0, out.find('\n'));
  }
};

void write_png(const fs::path& file) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(pb, 0x00ff00ff);
  gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

TEST(WindowShell, PageCommandsEventsAssetsAndBackChannel) {
  std::string display;
  std::optional<Xvfb> xvfb;
  if (const char* d = getenv("DISPLAY"); d && *d) {
    display = d;
  } else {
    xvfb.emplace();
    if (xvfb->display.empty()) GTEST_SKIP() << "no display and no Xvfb";
    display = xvfb->display;
  }
  qm::test::EnvGuard display_env("DISPLAY", display);
  qm::test::EnvGuard dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");

  qm::test::TempFolder folder("window");
  const fs::path& root = folder.path();
  fs::path app = root / "app";
  fs::create_directories(app / "x/y");
  write_png(app / "x/y/inside.png");
  write_png(root / "outside.png");

  std::string page = kPage;
  page.replace(page.find("ASSET_INSIDE"), 12, Json((app / "x/y/inside.png").string()).dump());
  page.replace(page.find("ASSET_OUTSIDE"), 13, Json((root / "outside.png").string()).dump());

  std::promise<Json> report;
  std::vector<std::string> wvf_seen;
  Shell* shell_ptr = nullptr;
  plugins::Context plugin_ctx;
  std::vector<std::string> opened;
  ShellConfig c;
  c.app_data_dir = app.string();
  c.window.visible = true;
  c.assets = [&](std::string_view path) {
    AssetResponse a;
    if (path == "/index.html") {
      a.mime_type = "text/html";
      a.body = page;
    } else {
      a.status = 404;
    }
    return a;
  };
  std::vector<std::string> echo_bodies;
  c.wvf = [&](std::string_view uri, std::string body) {
    wvf_seen.push_back(std::string(uri) + " " + body);
    return std::string("delivered");
  };
  c.ipc = [&](ipc::Request r, ipc::Reply reply) {
    if (r.command == "echo") {
      echo_bodies.push_back(r.body);
      reply({true, r.body});
    } else if (r.command == "fail") {
      reply({false, "\"it failed: because\""});
    } else if (r.command == "twice") {
      std::thread([reply] {
        reply({true, "1"});
        reply({true, "2"});
      }).detach();
    } else if (r.command == "plugin:opener|open_url") {
      opened.push_back(Json::parse(r.body)["url"].get<std::string>());
      reply({true, "null"});
    } else if (r.command.rfind("plugin:", 0) == 0) {
      plugin_ctx.shell = shell_ptr;
      plugins::invoke(plugin_ctx, std::move(r), reply);
      // Answer the dialog as a user would, once it is on screen.
      g_timeout_add(100, [](gpointer) -> gboolean {
        GList* tops = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* l = tops; l; l = l->next) {
          if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
            answered = true;
          }
        }
        g_list_free(tops);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      }, nullptr);
    } else if (r.command == "focus") {
      // Without a window manager, asking for the focus sets it directly.
      shell_ptr->dispatch([] {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data))) gdk_window_focus(w, GDK_CURRENT_TIME);
        }
        g_list_free(tops);
      });
      reply({true, "null"});
    } else if (r.command == "emit_now") {
      // Emitted from a worker thread, after the answer: order must hold.
      reply({true, "null"});
      std::thread([&] {
        shell_ptr->emit("not allowed!", "{}");
        // Not JSON: must not run as script in the page.
        shell_ptr->emit("tick", "0);document.title='injected';(0");
        for (int i = 0; i < 20; ++i) shell_ptr->emit("tick", "{\"i\":" + std::to_string(i) + "}");
      }).detach();
    } else if (r.command == "report") {
      report.set_value(Json::parse(r.body));
      reply({true, "null"});
      shell_ptr->request_exit(0);
    } else {
      reply({false, "\"Command " + r.command + " not found\""});
    }
  };
  std::vector<std::pair<std::string, bool>> focus;
  c.on_focus = [&](std::string_view label, bool focused) { focus.emplace_back(label, focused); };
  int exits = 0;
  c.on_exit = [&] { exits++; };
  bool setup_ran = false;
  c.setup = [&](Shell&) { setup_ran = true; };

  std::unique_ptr<Shell> shell = make_window_shell(std::move(c));
  shell_ptr = shell.get();
  EXPECT_FALSE(shell->headless());
  // A watchdog: a page that never reports must not hang the suite.
  Json result;
  std::thread watchdog([&, s = shell.get()] {
    auto f = report.get_future();
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) s->request_exit(9);
    else result = f.get();
  });
  int status = shell->run();
  watchdog.join();
  ASSERT_EQ(status, 0) << "the page never reported";
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(exits, 1);
  ASSERT_FALSE(focus.empty()) << "no focus change reached the callback";
  EXPECT_EQ(focus[0], (std::pair<std::string, bool>{"main", true}));

  const Json& out = result;
  EXPECT_EQ(out["bridge"], true);
  EXPECT_EQ(out["echo"], Json({{"a", 1}, {"s", "ü"}}));
  EXPECT_EQ(out["fail"], "it failed: because");
  EXPECT_EQ(out["twice"], 1);
  EXPECT_EQ(out["wvf"].get<std::string>().rfind("threw", 0), 0u) << out["wvf"];
  EXPECT_TRUE(out["framed"] == "status 403" || out["framed"] == "threw") << out["framed"];
  EXPECT_EQ(echo_bodies.size(), 1u) << "only the page's own call reaches a command";
  EXPECT_EQ(out["confirm"], true);
  // Links out of the application go to the opener command; the page stays where it is.
  EXPECT_EQ(out["stillHere"], "quillmere:");
  std::sort(opened.begin(), opened.end());  // the two travel different ways; order is free
  EXPECT_EQ(opened, (std::vector<std::string>{"http://example.org/away", "https://example.com/page?x=1"}));  // the native dialog was shown and answered
  EXPECT_TRUE(wvf_seen.empty()) << "the main window reached the back channel: " << wvf_seen.front();
  EXPECT_EQ(out["inside"], "loaded");
  EXPECT_EQ(out["outside"], "refused");
  EXPECT_EQ(out["title"], "t");
  ASSERT_EQ(out["events"].size(), 20u) << out.dump();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(out["events"][i]["event"], "tick");
    EXPECT_EQ(out["events"][i]["payload"]["i"], i);
  }
}

}  // namespace
