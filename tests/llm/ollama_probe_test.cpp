// The probe of a local Ollama server: what it makes of the server's answers, and a server that
// accepts and never answers, whose wait its own time limit ends, or cancelling the token (exit)
// at once, dropping the request.

#include <gtest/gtest.h>

#include <httplib.h>

#include <future>
#include <mutex>

#include "src/llm/ollama_probe.h"
#include "tests/support/app_jobs.h"
#include "tests/support/http_server.h"
#include "tests/support/silent_server.h"

namespace qm::llm {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 20s;

// A local server answering the tags endpoint with `body` and `status`, keeping the headers of
// the last request.
struct FakeOllama {
  std::mutex mu;
  std::string user_agent, title, path;
  test::HttpServer server;
  FakeOllama(std::string body, int status)
      : server([this, body, status](httplib::Server& s) {
          // One request per connection: the client keeps idle connections for reuse, and the
          // server would otherwise wait for them to go before it can stop.
          s.set_keep_alive_max_count(1);
          s.Get(R"(/.*)", [this, body, status](const httplib::Request& req, httplib::Response& res) {
            {
              std::lock_guard lock(mu);
              user_agent = req.get_header_value("User-Agent");
              title = req.get_header_value("X-Title");
              path = req.path;
            }
            res.status = req.path == "/api/tags" ? status : 404;
            res.set_content(body, "application/json");
          });
        }) {}
};

// Only the chat models come back, named for display, sizes as descriptions, in the server's
// order; the request carries the product's headers like every provider request, and a base
// URL with or without its final slash reaches the same endpoint.
TEST(OllamaProbe, ListsTheChatModelsOfTheServer) {
  FakeOllama ollama(R"({"models":[
      {"name":"nomic-embed-text:latest","size":274302450},
      {"name":"llama3.1-8b:instruct","size":4920753328,"digest":"abc"},
      {"name":"gpt-oss:20b"}]})", 200);
  for (const std::string& base : {ollama.server.url(), ollama.server.url("/")}) {
    SCOPED_TRACE(base);
    auto list = fetch_ollama_model_list(base, kBound);
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "llama3.1-8b:instruct");
    EXPECT_EQ((*list)[0].name, "Llama3.1 8b INSTRUCT");
    EXPECT_EQ((*list)[0].description, "Size: 4.58 GB");
    EXPECT_EQ((*list)[1].id, "gpt-oss:20b");
    EXPECT_EQ((*list)[1].name, "GPT OSS 20B");
    EXPECT_EQ((*list)[1].description, std::nullopt);
    std::lock_guard lock(ollama.mu);
    EXPECT_EQ(ollama.path, "/api/tags");
    EXPECT_EQ(ollama.user_agent, "Quillmere/0.1");
    EXPECT_EQ(ollama.title, "Quillmere");
  }
}

TEST(OllamaProbe, AFailedAnswerIsAnErrorText) {
  struct Case {
    const char* body;
    int status;
    const char* error_begins;
  } cases[] = {
      {"not here", 404, "[HTTP 404] Failed to fetch Ollama models: not here"},
      {"{}", 200, "error decoding response body: "},
      {"<html>", 200, "error decoding response body: "},
      {R"({"models":[{"size":1}]})", 200, "error decoding response body: "},
  };
  for (const Case& c : cases) {
    FakeOllama ollama(c.body, c.status);
    auto list = fetch_ollama_model_list(ollama.server.url(), kBound);
    ASSERT_FALSE(list.has_value()) << c.body;
    EXPECT_TRUE(list.error().starts_with(c.error_begins)) << c.body << ": " << list.error();
  }
}

TEST(OllamaProbe, ExitCancelsAProbeThatWaitsAndItsRequestIsDropped) {
  test::SilentServer server;
  rt::CancellationToken exit;
  auto probe = std::async(std::launch::async, [&] { return fetch_ollama_model_list(server.url(), 1h, exit); });
  ASSERT_TRUE(server.connected.wait(rt::CancellationToken(), rt::deadline_in(kBound)));
  exit.cancel();
  ASSERT_EQ(probe.wait_for(kBound), std::future_status::ready);
  auto list = probe.get();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "error sending request for url (" + server.url() +
                              "/api/tags): cancelled, the application is exiting");
  EXPECT_TRUE(server.disconnected.wait(rt::CancellationToken(), rt::deadline_in(kBound)))
      << "the request job was left waiting on the server";
  EXPECT_TRUE(test::wait_for_app_jobs());  // the request ran as a job of the application's group
}

TEST(OllamaProbe, TheTimeLimitEndsTheWaitAndTheRequest) {
  test::SilentServer server;
  auto list = fetch_ollama_model_list(server.url(), 300ms, rt::CancellationToken());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "error sending request for url (" + server.url() + "/api/tags): no answer within 300 ms");
  EXPECT_TRUE(server.disconnected.wait(rt::CancellationToken(), rt::deadline_in(kBound)));
  EXPECT_TRUE(test::wait_for_app_jobs());  // the request ran as a job of the application's group
}

TEST(ModelList, DisplayNamesAndEmbeddingFilter) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {
      {"llama3", "Llama3"},
      {"gpt-oss:20b", "GPT OSS 20B"},
      {"mixtral-8x7b:latest", "Mixtral 8x 7b LATEST"},
      {"qwen2.5-coder-7b:q4:extra", "Qwen2.5 Coder 7b Q4"},
      {"deepseek-r1-1.5b", "Deepseek R1 1.5b"},
      {"phi-3", "Phi 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_display_name(c.id), c.name) << c.id;
  for (const char* id : {"nomic-embed-text", "text-embedding-3", "bge-m3", "BGE-large", "my-reranker", "mxbai-embed-large"})
    EXPECT_TRUE(is_embedding_model(id)) << id;
  for (const char* id : {"llama3", "qwen2.5", "mistral"}) EXPECT_FALSE(is_embedding_model(id)) << id;
}

}  // namespace
}  // namespace qm::llm
