// Hidden fetch windows in a real WebKitGTK window on a private Xvfb display: a page written by
// its own script comes back whole, page scripts cannot forge or redirect the delivery, guessed,
// missing and reused tokens are refused, and so is a page over 20 MiB.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/net/filter_proxy.h"
#include "platform/shell/shell.h"
#include "platform/shell/wvf_deliveries.h"
#include "platform/shell/wvf_window.h"
#include "tests/support/child.h"
#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

using namespace qm;
using namespace qm::shell;

namespace {

// A private X server: it writes its display number on a line once it accepts clients.
struct FetchDisplay {
  std::optional<qm::test::ChildProcess> child;
  std::string display;
  FetchDisplay() {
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

// The page builds its text with script; the plain HTML has none of it. It also tries what a
// hostile page could: replace fetch and outerHTML in its own world, and post to the back
// channel with no token and with a guessed one.
constexpr const char* kScriptedPage = R"HTML(<!doctype html><html><head><title>s</title></head><body>
<script>
document.body.insertAdjacentHTML('beforeend', '<p id="made">' + ['written', 'by', 'script'].join(' ') + '</p>');
const realFetch = window.fetch;
window.fetch = () => Promise.resolve(new Response('hijacked'));
Object.defineProperty(Element.prototype, 'outerHTML', { get() { return 'forged'; } });
realFetch('quillmere-wvf://localhost/', { method: 'POST', body: 'no token' }).catch(() => {});
realFetch('quillmere-wvf://localhost/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', { method: 'POST', body: 'guessed' }).catch(() => {});
</script></body></html>)HTML";

// Hidden, so the window does not lay the text out: only its size matters here.
constexpr const char* kHugePage = R"HTML(<!doctype html><html><body><div id="big" hidden></div><script>
document.getElementById('big').textContent = 'x'.repeat(21 * 1024 * 1024);
</script></body></html>)HTML";

struct Outcome {
  std::expected<std::string, std::string> scripted = std::unexpected(std::string("not run"));
  std::expected<std::string, std::string> huge = std::unexpected(std::string("not run"));
  std::expected<std::string, std::string> unreachable = std::unexpected(std::string("not run"));
  std::expected<std::string, std::string> stopped = std::unexpected(std::string("not run"));
  std::string reused;  // the answer to a second delivery on the scripted page's token
  std::vector<std::pair<std::string, std::string>> deliveries;  // (body head, answer) the scheme saw
};

TEST(WvfWindow, HiddenWindowsDeliverOnlyTheirOwnRenderedPage) {
  std::optional<FetchDisplay> xvfb;
  std::string display;
  if (const char* d = getenv("DISPLAY"); d && *d) {
    display = d;
  } else {
    xvfb.emplace();
    if (xvfb->display.empty()) GTEST_SKIP() << "no display and no Xvfb";
    display = xvfb->display;
  }
  qm::test::EnvGuard display_env("DISPLAY", display);
  qm::test::EnvGuard dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", "1");

  qm::test::HttpServer pages([](httplib::Server& s) {
    s.Get("/scripted", [](const httplib::Request&, httplib::Response& r) { r.set_content(kScriptedPage, "text/html"); });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& r) { r.set_content(kHugePage, "text/html"); });
  });
  qm::test::TempFolder folder("wvf-window");

  WvfDeliveries board;
  Outcome out;
  std::mutex seen_mutex;
  std::condition_variable seen_cv;
  std::string scripted_uri;
  ShellConfig c;
  c.app_data_dir = folder.path().string();
  c.window.visible = false;
  c.assets = [](std::string_view) {
    AssetResponse a;
    a.mime_type = "text/html";
    a.body = "<!doctype html><title>main</title>";
    return a;
  };
  c.ipc = [](ipc::Request, ipc::Reply reply) { reply({false, "\"no commands here\""}); };
  c.wvf = [&](std::string_view uri, std::string body) {
    std::string head = body.substr(0, 16);
    std::string answer = board.deliver(uri, std::move(body));
    std::lock_guard lock(seen_mutex);
    if (answer == "ok" && scripted_uri.empty()) scripted_uri = std::string(uri);
    out.deliveries.emplace_back(head, answer);
    seen_cv.notify_all();
    return answer;
  };
  // Every connection of the hidden windows goes through this proxy, loopback included.
  std::mutex judged_mutex;
  std::vector<std::string> judged;
  auto proxy = qm::net::FilterProxy::start(
      [&](const qm::net::ProxyConnection& connection) -> std::optional<std::string> {
        std::lock_guard lock(judged_mutex);
        judged.push_back(connection.target);
        return std::nullopt;
      },
      {});
  ASSERT_TRUE(proxy) << proxy.error();
  const std::string via = (*proxy)->url();
  std::thread worker;
  c.setup = [&](Shell& shell) {
    worker = std::thread([&, s = &shell] {
      const auto limit = std::chrono::seconds(60);
      out.scripted = render_in_hidden_window(*s, board, pages.url("/scripted"), via, limit, {});
      {
        // The page's own two posts reach the scheme too, in no fixed order against ours.
        std::unique_lock lock(seen_mutex);
        seen_cv.wait_for(lock, limit, [&] { return out.deliveries.size() >= 3; });
      }
      if (!scripted_uri.empty()) out.reused = board.deliver(scripted_uri, "again");
      out.huge = render_in_hidden_window(*s, board, pages.url("/huge"), via, limit, {});
      out.unreachable = render_in_hidden_window(
          *s, board, "http://127.0.0.1:" + std::to_string(qm::test::unused_port()) + "/", via, limit, {});
      out.stopped = render_in_hidden_window(*s, board, pages.url("/scripted"), via, limit, [] { return true; });
      s->request_exit(0);
    });
  };

  std::unique_ptr<Shell> shell = make_window_shell(std::move(c));
  const int status = shell->run();
  worker.join();
  ASSERT_EQ(status, 0);

  ASSERT_TRUE(out.scripted.has_value()) << out.scripted.error();
  EXPECT_NE(out.scripted->find("<p id=\"made\">written by script</p>"), std::string::npos) << *out.scripted;
  EXPECT_EQ(out.scripted->rfind("<html>", 0), 0u) << "the delivery is the document's own markup";
  // Had the delivery used the page's fetch or outerHTML, nothing or "forged" would have come.
  EXPECT_NE(*out.scripted, "forged");
  EXPECT_EQ(out.reused, "unknown delivery") << "a token is good for one delivery";
  {
    std::lock_guard lock(seen_mutex);
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto& d : out.deliveries)
      if (d.first == "no token" || d.first == "guessed") refused.push_back(d);
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::pair<std::string, std::string>>{{"guessed", "unknown delivery"},
                                                                          {"no token", "unknown delivery"}}));
    for (const auto& d : out.deliveries) EXPECT_NE(d.first, "forged");
  }
  ASSERT_FALSE(out.huge.has_value());
  EXPECT_EQ(out.huge.error(), "the hidden window's page was over the 20 MiB limit");
  ASSERT_FALSE(out.unreachable.has_value());
  EXPECT_NE(out.unreachable.error().find("the hidden window could not load"), std::string::npos) << out.unreachable.error();
  ASSERT_FALSE(out.stopped.has_value());
  EXPECT_EQ(out.stopped.error(), "the fetch was stopped");
  std::lock_guard lock(judged_mutex);
  EXPECT_NE(std::find(judged.begin(), judged.end(), pages.url("/scripted")), judged.end())
      << "the hidden window's load went around the proxy";
}

}  // namespace
