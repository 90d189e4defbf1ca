// The interface tells why a turn failed by the very front of its error text: the kind that the
// provider library writes from what it knows itself ("HttpError: error sending request for url
// (" for a transfer libcurl gave up on, "JsonError: " for an answer its decoder could not read,
// "Provider answered 401" for a real status). These tests hold that a real failure writes its
// front, and that no words a service puts in its answer ever stand there: a malformed frame's
// error quotes the frame only after its own front, and an error the service reports in an answer
// it began with a success status comes after "Provider reported: ".

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent-core/providers/anthropic.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/stream_capture.h"

namespace qm::providers {
namespace {

constexpr std::string_view kTransferFront = "HttpError: error sending request for url (";

// A port on 127.0.0.1 that nothing listens on: bound to find a free one, then closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 9;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

OpenAiCompatModel compat_model(const std::string& base) {
  return OpenAiCompatModel(OpenAiClient{base, "k", build_http_client()}, "m");
}

// The fronts the interface reads a cause from; words a service sends may stand anywhere but here.
const std::vector<std::string> kCauseWords = {
    "error sending request for url (http://127.0.0.1:9/v1/chat/completions): Connection refused",
    "HttpError: error sending request for url (http://127.0.0.1:9/v1)",
    "Connection refused … timed out",
    "error decoding response body",
    "JsonError: bad frame",
    "Provider answered 401: Incorrect API key",
    "ProviderError: Provider answered 429: slow down",
    "[HTTP 401] Invalid key",
    "builder error",
    "IncompleteStream: cut",
    "Model returned empty response",
};

std::string json_text(std::string_view words) { return nlohmann::json(std::string(words)).dump(); }

TEST(ErrorFronts, ATransferThatFailsIsWrittenFromLibcurlsFailure) {
  // Refused before any answer, and broken off in the middle of one.
  {
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
    auto stream = compat_model(base).stream(CompletionRequest{}, {}).get();
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, CompletionError::Kind::Http);
    EXPECT_TRUE(stream.error().display().starts_with(std::string(kTransferFront) + base + "/"))
        << stream.error().display();
  }
  {
    testing::FakeProvider server;
    testing::Reply reply;
    reply.pieces = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n", "data: {\"choi"};
    reply.cut_after_pieces = true;
    server.reply(reply);
    auto stream = compat_model(server.base_url()).stream(CompletionRequest{}, {}).get();
    ASSERT_TRUE(stream) << stream.error().display();
    auto got = testing::drain(**stream);
    EXPECT_EQ(got.text, "Hel");
    ASSERT_FALSE(got.errors.empty());
    EXPECT_EQ(got.errors.back().kind, CompletionError::Kind::Http);
    EXPECT_TRUE(got.errors.back().display().starts_with(kTransferFront)) << got.errors.back().display();
  }
}

TEST(ErrorFronts, AFrameThatCannotBeReadIsADecodeFailureWhateverItSays) {
  struct Dialect {
    std::string name;
    std::function<ModelHandle(const std::string&)> make;
    std::string good;
    std::function<std::string(const std::string&)> bad;  // a frame around words that is no JSON
  };
  const std::vector<Dialect> dialects = {
      {"openai_compat",
       [](const std::string& base) -> ModelHandle { return std::make_shared<OpenAiCompatModel>(compat_model(base)); },
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n",
       [](const std::string& words) { return "data: {\"choices\":[{\"delta\":{\"content\":\"" + words + " \\q\"}}]}\n\n"; }},
      {"anthropic",
       [](const std::string& base) -> ModelHandle {
         return std::make_shared<AnthropicModel>(*build_anthropic_client("k", base, "claude-sonnet-4-5"));
       },
       "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n\n",
       [](const std::string& words) {
         return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
                "\"text_delta\",\"text\":\"" + words + " \\q\"}}\n\n";
       }},
  };
  for (const Dialect& d : dialects) {
    for (const std::string& words : kCauseWords) {
      SCOPED_TRACE(d.name + ": " + words);
      testing::FakeProvider server;
      testing::Reply reply;
      reply.pieces = {d.good, d.bad(words)};
      server.reply(reply);
      auto stream = d.make(server.base_url())->stream(CompletionRequest{}, {}).get();
      ASSERT_TRUE(stream) << stream.error().display();
      auto got = testing::drain(**stream);
      EXPECT_EQ(got.text, "Hel");
      ASSERT_FALSE(got.errors.empty());
      const CompletionError& e = got.errors.front();
      EXPECT_EQ(e.kind, CompletionError::Kind::Json);
      EXPECT_TRUE(e.display().starts_with("JsonError: [json.exception.")) << e.display();
    }
  }
}

TEST(ErrorFronts, AnErrorInAnAnswerThatBeganWellComesAfterItsOwnFront) {
  for (const std::string& words : kCauseWords) {
    SCOPED_TRACE(words);
    const std::string error = "{\"error\":{\"message\":" + json_text(words) + ",\"type\":\"server_error\"}}";
    for (bool streamed : {true, false}) {
      testing::FakeProvider server;
      testing::Reply reply;
      reply.content_type = streamed ? "text/event-stream" : "application/json";
      reply.pieces = {streamed ? "data: " + error + "\n\n" : error};
      server.reply(reply);
      const OpenAiCompatModel model = compat_model(server.base_url());
      CompletionError e;
      if (streamed) {
        auto stream = model.stream(CompletionRequest{}, {}).get();
        ASSERT_TRUE(stream) << stream.error().display();
        auto got = testing::drain(**stream);
        ASSERT_EQ(got.errors.size(), 1u);
        e = got.errors[0];
      } else {
        auto answer = model.completion(CompletionRequest{}, {}).get();
        ASSERT_FALSE(answer);
        e = answer.error();
      }
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      EXPECT_EQ(e.kind, CompletionError::Kind::Provider);
      EXPECT_EQ(e.status, 0);
      EXPECT_TRUE(e.display().starts_with("ProviderError: Provider reported: ")) << e.display();
      EXPECT_NE(e.display().find(words.substr(0, 12)), std::string::npos) << "the words are kept: " << e.display();
      EXPECT_EQ(e.body, error);
    }
  }
}

}  // namespace
}  // namespace qm::providers
