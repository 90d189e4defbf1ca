#pragma once
// The four engines on one local origin (the test search origin), each answering as the test
// sets it: its result page, a failure or a block page without results (as a real engine that
// refuses a client does), a result page whose hits the page's own script writes, or a block
// page for the plain client only while a browser gets the results. The server tells the
// headless browser's requests apart by its User-Agent and records who asked for which engine.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "tests/support/http_server.h"
#include "tests/web_search/pages.h"

namespace qm::web_search_test {

// What a rendering browser sends and the plain client does not.
inline bool from_browser(const httplib::Request& req) {
  return req.get_header_value("User-Agent").find("HeadlessChrome") != std::string::npos;
}

// A refusal without results, the way engines answer a client they take for a robot.
inline const std::string kBlockPage =
    "<!DOCTYPE html><html><head><title>Unusual traffic</title></head><body>"
    "<h1>Our systems have detected unusual traffic from your network.</h1>"
    "<form action=\"/challenge\" method=\"post\"><input name=\"answer\"><button>Continue</button></form>"
    "</body></html>";

// The shell of a result page that fills itself: after a timer, the page's script asks the
// server for the results and writes them into the page, as engines that render on the client do.
// With `stalled_image` the page also shows an image that never arrives, so its load never ends.
inline std::string script_written_page(const std::string& engine, bool stalled_image = false) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>results</title></head><body>"
         "<div id=\"app\">Loading…</div><noscript>Please enable JavaScript.</noscript>" +
         std::string(stalled_image ? "<img src=\"/stalled.png\" alt=\"\">" : "") +
         "<script>setTimeout(function () {"
         "  fetch('/rendered/" + engine + "').then(function (r) { return r.text(); }).then(function (t) {"
         "    var doc = new DOMParser().parseFromString(t, 'text/html');"
         "    document.getElementById('app').innerHTML = doc.body.innerHTML;"
         "  });"
         "}, 400);</script></body></html>";
}

class Engines {
 public:
  enum class Mode { Results, Failing, WrittenByScript, WrittenByScriptWithStalledImage, BlocksPlainClient };

  Engines()
      : server_([this](httplib::Server& s) {
          auto serve = [this](const std::string& engine, const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mu_);
            const bool browser = from_browser(req);
            asked_.push_back(browser ? engine + " (browser)" : engine);
            asked_cv_.notify_all();
            // A hanging engine answers once the test lets it (or gives up after a while).
            asked_cv_.wait_for(lock, std::chrono::seconds(40),
                               [&] { return !hang_ && !(hang_browser_ && browser); });
            const auto it = modes_.find(engine);
            const Mode mode = it == modes_.end() ? Mode::Results : it->second;
            res.status = 200;
            std::string body = pages_[engine];
            if (mode == Mode::Failing) {
              res.status = 503;
              body = kBlockPage;
            } else if (mode == Mode::WrittenByScript || mode == Mode::WrittenByScriptWithStalledImage) {
              body = script_written_page(engine, mode == Mode::WrittenByScriptWithStalledImage);
            } else if (mode == Mode::BlocksPlainClient && !browser) {
              body = kBlockPage;
            }
            res.set_content(body, "text/html; charset=utf-8");
          };
          s.Get("/html/", [serve](const httplib::Request& req, httplib::Response& res) { serve("duckduckgo", req, res); });
          s.Get("/s", [serve](const httplib::Request& req, httplib::Response& res) { serve("baidu", req, res); });
          s.Get("/search", [serve](const httplib::Request& req, httplib::Response& res) {
            serve(req.has_param("p") ? "yahoo" : "bing", req, res);
          });
          // An image that arrives only when the engines close.
          s.Get("/stalled.png", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mu_);
            asked_cv_.wait_for(lock, std::chrono::seconds(40), [this] { return closing_; });
            res.status = 404;
          });
          // What a script-written page asks for once it runs.
          s.Get("/rendered/(\\w+)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            rendered_asked_.push_back(req.matches[1]);
            res.set_content(pages_[req.matches[1]], "text/html; charset=utf-8");
          });
        }) {
    std::lock_guard lock(mu_);
    pages_ = {{"duckduckgo", duckduckgo_page(server_.url("/page"))},
              {"yahoo", yahoo_page()},
              {"baidu", baidu_page()},
              {"bing", bing_page()}};
  }
  ~Engines() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    release();
    server_.stop();
  }
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;

  std::string origin() const { return server_.url(); }
  std::string local_page() const { return server_.url("/page"); }

  void set(const std::string& engine, Mode mode) {
    std::lock_guard lock(mu_);
    modes_[engine] = mode;
  }
  // Answers 503 with a block page that holds no results.
  void fail(const std::string& engine) { set(engine, Mode::Failing); }
  // Every engine holds its answer until release().
  void hang() {
    std::lock_guard lock(mu_);
    hang_ = true;
  }
  // Only the browser's requests are held until release().
  void hang_browser() {
    std::lock_guard lock(mu_);
    hang_browser_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    hang_ = false;
    hang_browser_ = false;
    asked_cv_.notify_all();
  }
  // True once `n` requests for engines have come in.
  bool wait_until_asked(std::size_t n = 1) {
    std::unique_lock lock(mu_);
    return asked_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return asked_.size() >= n; });
  }
  // The engines asked, in order; a browser's request as "{engine} (browser)".
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  // The engines whose results a running page script asked for.
  std::vector<std::string> rendered_asked() {
    std::lock_guard lock(mu_);
    return rendered_asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable asked_cv_;
  bool hang_ = false;
  bool hang_browser_ = false;
  bool closing_ = false;
  std::map<std::string, std::string> pages_;
  std::map<std::string, Mode> modes_;
  std::vector<std::string> asked_;
  std::vector<std::string> rendered_asked_;
  test::HttpServer server_;
};

}  // namespace qm::web_search_test
