// The HTTP handle every request of ours starts from: what goes on the wire, the limits and
// the abort that end a transfer, where redirects may lead, and the error text of a failure.

#include "platform/net/curl_easy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"

namespace qm::net {
namespace {

using namespace std::chrono_literals;

std::size_t keep(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A handle whose answer is kept in `body` (a caller's own write callback; without one libcurl
// prints the answer).
struct Kept {
  std::unique_ptr<std::string> body = std::make_unique<std::string>();
  std::optional<CurlEasy> easy;
};
Kept open_keeping_body(CurlOptions o) {
  Kept k;
  k.easy = CurlEasy::open(std::move(o));
  if (k.easy) {
    curl_easy_setopt(k.easy->handle(), CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(k.easy->handle(), CURLOPT_WRITEDATA, k.body.get());
  }
  return k;
}

struct Seen {
  std::string method, body, expect, agent, custom;
};

TEST(CurlEasy, SendsTheMethodBodyAndHeadersAndNeverWaitsForAContinue) {
  std::mutex mutex;
  Seen seen;
  test::HttpServer server([&](httplib::Server& s) {
    auto record = [&](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex);
      seen = {q.method, q.body, q.get_header_value("Expect"), q.get_header_value("User-Agent"),
              q.get_header_value("X-Custom")};
      r.set_content("answer", "text/plain");
    };
    s.Get("/", record);
    s.Post("/", record);
    s.Put("/", record);
  });
  // A body this large makes libcurl ask for "100 Continue" unless told not to.
  const std::string large(2 << 20, 'b');
  struct Case {
    std::string method, body;
  };
  for (const Case& c : {Case{"GET", ""}, Case{"POST", large}, Case{"PUT", "put body"}, Case{"POST", ""}}) {
    SCOPED_TRACE(c.method);
    CurlOptions o;
    o.url = server.url("/");
    o.method = c.method;
    o.body = c.body;
    o.user_agent = "agent/1";
    // (A form body, libcurl's default type, is one the test server keeps to 8 KiB.)
    o.headers = {"X-Custom: yes", "Content-Type: application/octet-stream"};
    auto [answer, easy] = open_keeping_body(std::move(o));
    ASSERT_TRUE(easy);
    auto r = easy->perform(rt::CancellationToken());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(easy->status(), 200);
    EXPECT_EQ(*answer, "answer");
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.expect, "");
    EXPECT_EQ(seen.agent, "agent/1");
    EXPECT_EQ(seen.custom, "yes");
  }
}

// Both forms of abort: a token given to perform, and a stop token for a transfer that is
// driven elsewhere.
TEST(CurlEasy, CancellingEndsATransferTheServerNeverAnswers) {
  for (bool by_stop_token : {false, true}) {
    SCOPED_TRACE(by_stop_token ? "stop token" : "cancellation token");
    test::SilentServer silent;
    CurlOptions o;
    o.url = silent.url() + "/";
    auto easy = CurlEasy::open(std::move(o));
    ASSERT_TRUE(easy);
    rt::CancellationToken token;
    std::stop_source stop;
    if (by_stop_token) easy->abort_on(stop.get_token());
    auto done = std::async(std::launch::async, [&] { return easy->perform(by_stop_token ? rt::CancellationToken() : token); });
    ASSERT_TRUE(silent.connected.wait(rt::CancellationToken(), rt::deadline_in(20s)));
    if (by_stop_token) stop.request_stop();
    else token.cancel();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    EXPECT_TRUE(r.aborted()) << r.code << " " << r.error;
  }
}

TEST(CurlEasy, LimitsEndATransfer) {
  test::HttpServer server([](httplib::Server& s) {
    s.Get("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(100, 'x'), "text/plain"); });
  });
  struct Case {
    const char* what;
    void (*limit)(CurlOptions&);
    bool silent;
    int code;
  };
  const Case cases[] = {
      {"whole transfer", [](CurlOptions& o) { o.time_limit = 200ms; }, true, CURLE_OPERATION_TIMEDOUT},
      {"stall", [](CurlOptions& o) { o.stall_limit = 1s; }, true, CURLE_OPERATION_TIMEDOUT},
      {"declared size", [](CurlOptions& o) { o.max_body = 10; }, false, CURLE_FILESIZE_EXCEEDED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::SilentServer silent;
    CurlOptions o;
    o.url = c.silent ? silent.url() + "/" : server.url("/big");
    c.limit(o);
    auto [body, easy] = open_keeping_body(std::move(o));
    ASSERT_TRUE(easy);
    auto r = easy->perform(rt::CancellationToken());
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_EQ(r.timed_out(), c.code == CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(*body, "");
  }
}

TEST(CurlEasy, OnlyHttpIsSpokenAndRedirectsLeadOnlyToHttps) {
  test::HttpServer server([](httplib::Server& s) {
    s.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/target"); });
    s.Get("/target", [](const httplib::Request&, httplib::Response& r) { r.set_content("target", "text/plain"); });
  });
  struct Case {
    std::string url;
    int redirects;
    int code;
    long status;
  };
  const Case cases[] = {
      // Not followed: the caller sees the redirect itself.
      {server.url("/moved"), 0, CURLE_OK, 302},
      // Followed only to https, so a plain-http target is refused.
      {server.url("/moved"), 3, CURLE_UNSUPPORTED_PROTOCOL, 302},
      {"file:///etc/hostname", 0, CURLE_UNSUPPORTED_PROTOCOL, 0},
      {"ftp://127.0.0.1:" + std::to_string(test::unused_port()) + "/", 0, CURLE_UNSUPPORTED_PROTOCOL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " redirects " + std::to_string(c.redirects));
    CurlOptions o;
    o.url = c.url;
    o.redirects = c.redirects;
    auto [body, easy] = open_keeping_body(std::move(o));
    ASSERT_TRUE(easy);
    auto r = easy->perform(rt::CancellationToken());
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_EQ(easy->status(), c.status);
    EXPECT_NE(*body, "target");
  }
}

TEST(CurlEasy, AFailureIsNamedInLibcurlsOwnWordsAndTheNextHopStartsClean) {
  test::HttpServer server([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
  });
  const std::string port = std::to_string(test::unused_port());
  CurlOptions o;
  o.url = "http://127.0.0.1:" + port + "/";
  auto [body, easy] = open_keeping_body(std::move(o));
  ASSERT_TRUE(easy);
  auto refused = easy->perform(rt::CancellationToken());
  EXPECT_EQ(refused.code, CURLE_COULDNT_CONNECT);
  // The address that failed, not only the kind of failure.
  EXPECT_NE(refused.error.find("127.0.0.1 port " + port), std::string::npos) << refused.error;
  // The same handle on to a URL that answers; then a failure libcurl words no further is
  // named by its code, with nothing left over from the first.
  easy->set_url(server.url("/"));
  auto fine = easy->perform(rt::CancellationToken());
  ASSERT_TRUE(fine.ok()) << fine.error;
  EXPECT_EQ(*body, "ok");
  EXPECT_EQ(easy->result_of(CURLE_SEND_ERROR).error, curl_easy_strerror(CURLE_SEND_ERROR));
}

// libcurl quotes the whole proxy variable when it refuses its scheme, and the whole address
// when the request cannot go out; the error text keeps what failed and masks the rest. The
// request itself still goes to the address as given (its user and password reach the server).
TEST(CurlEasy, TheErrorTextNeverShowsAProxysPasswordOrAnAddresssSecrets) {
  {
    test::EnvGuard http("http_proxy", "foo://proxyuser:Pr0xyPass@127.0.0.1:1");
    test::EnvGuard no("no_proxy", std::nullopt);
    test::EnvGuard upper("NO_PROXY", std::nullopt);
    CurlOptions o;
    o.url = "http://example.invalid/";
    auto [body, easy] = open_keeping_body(std::move(o));
    ASSERT_TRUE(easy);
    auto r = easy->perform(rt::CancellationToken());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error.find("Unsupported proxy scheme for 'foo://***@127.0.0.1:1'"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("Pr0xyPass"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("proxyuser"), std::string::npos) << r.error;
  }
  std::mutex mutex;
  std::string seen_auth;
  test::HttpServer server([&](httplib::Server& s) {
    s.Get("/", [&](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard lock(mutex);
      seen_auth = q.get_header_value("Authorization") + " " + q.get_param_value("sig");
      r.set_content("ok", "text/plain");
    });
  });
  CurlOptions o;
  o.url = "http://user:S3cretPw@" + server.url("/").substr(7) + "?sig=Sig9";
  auto [body, easy] = open_keeping_body(std::move(o));
  ASSERT_TRUE(easy);
  ASSERT_TRUE(easy->perform(rt::CancellationToken()).ok());
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen_auth, "Basic dXNlcjpTM2NyZXRQdw== Sig9");
}

TEST(CurlEasy, HeaderPairsThatCouldSplitARequestAreRefused) {
  struct Case {
    std::string name, value;
    std::optional<std::string> refusal;
  };
  const std::string bad_name = "invalid HTTP header name";
  const std::string bad_value = "failed to parse header value: character outside the legal range";
  const Case cases[] = {
      {"X-Title", "Quillmere\t(tab is fine) \xc3\xa9", std::nullopt},
      {"A!#$%&'*+-.^_`|~z09", "", std::nullopt},
      {"", "v", bad_name},
      {"Bad Name", "v", bad_name},
      {"Bad:Name", "v", bad_name},
      {"X", "a\nb", bad_value},
      {"X", "a\rb", bad_value},
      {"X", std::string("a\0b", 3), bad_value},
      {"X", "\x7f", bad_value},
  };
  for (const Case& c : cases) EXPECT_EQ(header_refusal(c.name, c.value), c.refusal) << c.name << " " << c.value;
}

}  // namespace
}  // namespace qm::net
