/*
 * Sends a tool result that carries an image through thirteen wrapped providers and inspects the
 * HTTP request each one makes. Each row pairs a provider name with the path its request must
 * reach. The models are built against one shared FakeProvider, so the checks read what was really
 * sent. After the loop, names outside the wrapped set and an Azure build without a base URL must
 * be turned down.
 */
#include <gtest/gtest.h>

#include "agent-core/providers/clients.h"
#include "agent-core/providers/routes.h"
#include "agent-core/providers/wrapped_models.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::providers {
namespace {

using nlohmann::json;

CompletionRequest image_request() {
  CompletionRequest r;
  auto& u = std::get<UserMessage>(r.chat_history.emplace_back(std::in_place_type<UserMessage>));
  ToolResult result;
  result.id = "call_1";
  result.name = "screenshot";
  Image image;
  // The test searches the request body for this same text. It holds no character that JSON
  // escapes, so a literal search finds it.
  image.data = "iVBORw0KGgo=";
  image.media_type = ImageMediaType::Png;
  result.content.emplace_back(std::in_place_type<Image>, image);
  u.content.emplace_back(std::in_place_type<ToolResult>, result);
  return r;
}

TEST(WrappedModels, ThirteenProvidersAcceptImagesReturnedByTools) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"openrouter", "/chat/completions"},  {"ollama", "/api/chat"},
      {"azure", "/openai/deployments/m/chat/completions?api-version=2024-10-21"},
      {"cohere", "/v2/chat"},               {"deepseek", "/chat/completions"},
      {"groq", "/chat/completions"},        {"hyperbolic", "/v1/chat/completions"},
      {"mira", "/v1/chat/completions"},     {"mistral", "/v1/chat/completions"},
      {"moonshot", "/chat/completions"},    {"perplexity", "/chat/completions"},
      {"together", "/v1/chat/completions"}, {"xai", "/v1/responses"},
  };
  testing::FakeProvider server;
  testing::Reply reply;
  reply.content_type = "application/json";
  // An empty object is enough of an answer, because the completion's result is dropped and the
  // checks look at the request alone.
  reply.pieces = {"{}"};
  server.reply(reply);
  for (const auto& [type, path] : rows) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(is_wrapped_provider(type));
    auto route = resolve_provider_route(type);
    ASSERT_TRUE(route);
    EXPECT_TRUE(route->family == ProviderFamily::Native || route->family == ProviderFamily::OpenRouter ||
                route->family == ProviderFamily::Ollama || route->family == ProviderFamily::Azure);
    auto model = build_wrapped_model(type, server.base_url(), "key", build_http_client(), "m");
    ASSERT_TRUE(model) << model.error().display();
    // The server is shared by all rows and its request list keeps growing, so each row compares
    // against the count taken just before its own call.
    std::size_t before = server.requests().size();
    (*model)->completion(image_request(), {}).get();
    ASSERT_EQ(server.requests().size(), before + 1) << "the request was refused before sending";
    auto req = server.last_request();
    EXPECT_EQ(req.path, path);
    // The image travels, as user content behind the notice.
    EXPECT_NE(req.body.find("iVBORw0KGgo="), std::string::npos);
    EXPECT_NE(req.body.find("[Image output of `screenshot` (call call_1), attached here"), std::string::npos);
    // A key was passed to this provider like the others, yet no Authorization header may go out.
    if (type == "ollama") {
      EXPECT_FALSE(req.header("Authorization"));
    }
  }
  EXPECT_FALSE(is_wrapped_provider("openai"));
  EXPECT_FALSE(is_wrapped_provider("gemini"));
  EXPECT_FALSE(is_wrapped_provider("anthropic"));
  EXPECT_FALSE(build_wrapped_model("gemini", std::nullopt, "k", build_http_client(), "m"));
  EXPECT_EQ(build_wrapped_model("azure", std::nullopt, "k", build_http_client(), "m").error().message,
            "Azure OpenAI requires an endpoint URL (set as base URL)");
}

}  // namespace
}  // namespace qm::providers
