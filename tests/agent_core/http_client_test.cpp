/*
 * Opens HttpStreams against local servers and checks what reaches the wire and which error comes
 * back. The header tests build a client, open a stream, read the body and then compare the request
 * that FakeProvider recorded; it records before it answers, so last_request() is settled once open
 * succeeds. In the failure tests a bad header, an unused port, a full or silent listener and a
 * cancelled token each have to make open return an error of a definite kind.
 */
#include <gtest/gtest.h>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/http.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/support/env_guard.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qm::providers {
namespace {

// Marks the test failed when the body cannot be read, yet returns an empty string so that the
// caller carries on.
std::string read_body(HttpStream& s) {
  auto body = s.read_all(1 << 20, false);
  EXPECT_TRUE(body);
  return body ? *body : "";
}

TEST(HttpClient, ProductHeadersGoOutWithEveryRequestEvenWithoutABody) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.content_type = "application/json";
  reply.pieces = {"[]"};
  server.reply(reply);
  HttpClientHandle client = build_http_client();
  for (const char* method : {"GET", "POST"}) {
    HttpRequest req;
    req.method = method;
    req.url = server.base_url() + "/api/tags";
    auto stream = HttpStream::open(client, req, {});
    ASSERT_TRUE(stream) << stream.error().display();
    EXPECT_EQ((*stream)->status(), 200);
    EXPECT_EQ(read_body(**stream), "[]");
    auto got = server.last_request();
    EXPECT_EQ(got.method, method);
    EXPECT_EQ(got.header("HTTP-Referer"), "https://quillmere.app");
    EXPECT_EQ(got.header("X-Title"), "Quillmere");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("User-Agent"), "Quillmere/0.1");
    // libcurl may add Expect: 100-continue to a POST by itself and then wait for the server's
    // go-ahead before it sends the body.
    EXPECT_FALSE(got.header("Expect"));
  }
}

TEST(HttpClient, RequestHeadersReplaceDefaultsOfTheSameName) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {"ok"};
  server.reply(reply);
  HttpRequest req;
  req.url = server.base_url() + "/x";
  // Lower case here against Content-Type in the defaults: names must match without regard to case.
  // The count of 1 below shows that the default was replaced, not sent alongside.
  req.headers = {{"content-type", "text/plain"}};
  req.body = "hello";
  auto stream = HttpStream::open(build_http_client(), req, {});
  ASSERT_TRUE(stream);
  read_body(**stream);
  auto got = server.last_request();
  EXPECT_EQ(got.header_count("Content-Type"), 1u);
  EXPECT_EQ(got.header("Content-Type"), "text/plain");
  EXPECT_EQ(got.body, "hello");
}

TEST(HttpClient, APlainClientSendsNoProductHeaders) {
  testing::FakeProvider server;
  testing::Reply reply;
  reply.pieces = {"ok"};
  server.reply(reply);
  HttpRequest req;
  req.method = "GET";
  req.url = server.base_url() + "/";
  auto stream = HttpStream::open(plain_http_client(), req, {});
  ASSERT_TRUE(stream);
  read_body(**stream);
  auto got = server.last_request();
  EXPECT_FALSE(got.header("X-Title"));
  EXPECT_FALSE(got.header("HTTP-Referer"));
  EXPECT_FALSE(got.header("User-Agent"));
}

TEST(HttpClient, HeaderValuesOutsideTheLegalRangeAreRefused) {
  // check_header gives back something true when it refuses, so false here means accepted: a tab
  // and bytes above 0x7f pass, while line breaks, 0x01 and 0x7f do not.
  EXPECT_FALSE(check_header("X-Title", "Quillmere\t(tab is fine) \xc3\xa9"));
  for (const char* bad : {"a\nb", "a\rb", "\x01", "\x7f"}) EXPECT_TRUE(check_header("X", bad)) << bad;
  EXPECT_TRUE(check_header("Bad Name", "v"));
  // A bad default header makes build() fail, before there is any request.
  EXPECT_FALSE(HttpClientBuilder().default_header("X", "a\nb").build());
  HttpRequest req;
  req.url = "http://127.0.0.1:9/";
  // Sent as it stands, the \r\n would end this header and begin a second one named Injected.
  req.headers = {{"Authorization", "Bearer a\r\nInjected: yes"}};
  auto stream = HttpStream::open(build_http_client(), req, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, CompletionError::Kind::Http);
}

TEST(HttpClient, OpenAiClientTakesTheGivenBaseUrl) {
  auto client = build_openai_client("https://llm.example.test/v1", "sk", build_http_client());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, "https://llm.example.test/v1");
  // The line break in the key has to fail the building of the client, as a ProviderError, and not
  // wait for the first request.
  auto bad = build_openai_client("https://llm.example.test/v1", "sk\n", build_http_client());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("ProviderError: ")) << bad.error().display();
}

TEST(HttpClient, AnUnreachableProviderIsAnHttpError) {
  // A port the system just handed out and took back: nothing listens there, whatever else
  // runs on the machine.
  const std::string address = "127.0.0.1:" + std::to_string(qm::test::unused_port());
  HttpRequest req;
  req.url = "http://" + address + "/";
  auto stream = HttpStream::open(build_http_client(), req, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, CompletionError::Kind::Http);
  EXPECT_NE(stream.error().message.find(address), std::string::npos) << stream.error().message;
}

// A listener whose queue of connections is full and never accepted: a further connection
// attempt gets no answer at all (its handshake is dropped), as from a host that is not there.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    // Port 0 let the system choose; getsockname writes the chosen port back into addr, which the
    // connects below reuse.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Enough attempts to fill the queue; the ones beyond it wait unanswered.
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, since a connect beyond the full queue would otherwise hold up the
      // constructor. The sockets stay open until the destructor so that the queue stays full.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Neither a connection that is never made nor a server that accepts and then sends nothing
// holds a request for ever; the error names the limit that ended it.
TEST(HttpClient, ConnectAndStallLimitsEndTheRequestAndNameTheLimit) {
  // Set before a client is built or a request opened, so that the short limits hold for both rows.
  qm::test::EnvGuard connect_limit(kConnectLimitEnv, "1");
  qm::test::EnvGuard stall_limit(kStallLimitEnv, "1");
  FullListener full;
  qm::test::SilentServer silent;
  struct Row {
    std::string url;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:" + std::to_string(full.port()) + "/", fmt::format(fmt::runtime(kConnectLimitText), 1)},
      {silent.url() + "/", fmt::format(fmt::runtime(kStallLimitText), 1)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    HttpRequest req;
    req.method = "POST";
    req.url = r.url;
    req.body = "{}";
    auto stream = HttpStream::open(build_http_client(), req, {});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, CompletionError::Kind::Http);
    // An exact match: the full listener must report the connect limit and the silent server the
    // stall limit, each with the number 1.
    EXPECT_EQ(stream.error().message, r.error);
  }
}

TEST(HttpClient, ACancelledTokenStopsBeforeAnythingIsSent) {
  testing::FakeProvider server;
  CancelToken token;
  token.cancel();
  HttpRequest req;
  req.url = server.base_url() + "/";
  auto stream = HttpStream::open(build_http_client(), req, token.stop_token());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, CompletionError::Kind::Cancelled);
  // The server records a request before answering it, so an empty list shows that none had
  // arrived.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm::providers
