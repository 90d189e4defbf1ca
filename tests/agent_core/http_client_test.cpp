#include <gtest/gtest.h>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/http.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/support/http_server.h"

namespace qm::providers {
namespace {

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
  EXPECT_FALSE(check_header("X-Title", "Quillmere\t(tab is fine) \xc3\xa9"));
  for (const char* bad : {"a\nb", "a\rb", "\x01", "\x7f"}) EXPECT_TRUE(check_header("X", bad)) << bad;
  EXPECT_TRUE(check_header("Bad Name", "v"));
  EXPECT_FALSE(HttpClientBuilder().default_header("X", "a\nb").build());
  HttpRequest req;
  req.url = "http://127.0.0.1:9/";
  req.headers = {{"Authorization", "Bearer a\r\nInjected: yes"}};
  auto stream = HttpStream::open(build_http_client(), req, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, CompletionError::Kind::Http);
}

TEST(HttpClient, OpenAiClientTakesTheGivenBaseUrl) {
  auto client = build_openai_client("https://llm.example.test/v1", "sk", build_http_client());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base_url, "https://llm.example.test/v1");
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

TEST(HttpClient, ACancelledTokenStopsBeforeAnythingIsSent) {
  testing::FakeProvider server;
  CancelToken token;
  token.cancel();
  HttpRequest req;
  req.url = server.base_url() + "/";
  auto stream = HttpStream::open(build_http_client(), req, token.stop_token());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, CompletionError::Kind::Cancelled);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace qm::providers
