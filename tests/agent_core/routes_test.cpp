/*
 * Holds the provider route table and the agent errors to their fixed values. Route lookups go from
 * a type string through resolve_provider_route(), which gives either nothing or a route whose
 * fields are compared with a row written out here, so a change to the table has to be repeated in
 * these rows. The error tests build each error through its factory function and compare the texts
 * it gives back. The two meet in the last test, where a missing-key error is made from a route's
 * display name and must still point at that same text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent-core/providers/agent_error.h"
#include "agent-core/providers/routes.h"

namespace qm::providers {
namespace {

using F = ProviderFamily;
using E = EndpointKind;

// The strings include near misses: wrong case, a space or newline at an end, a prefix of a name,
// or one character too many. None may be trimmed or folded into a match.
TEST(ProviderRoutes, MatchesOnlyTheExactText) {
  for (const char* text : {"OpenAI", "Ollama", " openai", "openai ", "", "o", "tencent_cloud_ti_", "a_seventeen_bytes",
                           "custom_anthropicX", "anthropic\n"}) {
    EXPECT_FALSE(resolve_provider_route(text)) << '"' << text << '"';
  }
  // The explicit length keeps the trailing NUL in the view, 7 characters against the 6 of
  // "openai". Built from a plain C string, the view would stop at the NUL and match.
  EXPECT_FALSE(resolve_provider_route(std::string_view("openai\0", 7)));
}

struct RouteRow {
  const char* type;
  F family;
  // Empty for a family whose route names no endpoint kind, such as azure.
  std::optional<E> kind;
  bool has_url;
  std::optional<std::string_view> name;
  std::optional<std::string_view> style;
  // Separate from key_may_be_absent: the custom_ rows have true here and must also report that the
  // key may be absent.
  bool requires_key;
  bool placeholder;
};

TEST(ProviderRoutes, EveryRowHasItsFamilyKindNameStyleAndKeyRule) {
  const std::vector<RouteRow> rows = {
      {"openai", F::OpenAi, E::OpenAi, true, "OpenAI", "responses", true, false},
      {"custom_openai", F::OpenAi, E::Compatible, false, "Custom OpenAI-compatible", "responses", true, false},
      {"anthropic", F::Anthropic, E::Anthropic, true, "Anthropic", std::nullopt, true, false},
      {"custom_anthropic", F::Anthropic, E::Anthropic, false, "Custom Anthropic-compatible", std::nullopt, true, false},
      {"openrouter", F::OpenRouter, E::OpenRouter, true, "OpenRouter", std::nullopt, true, false},
      {"ollama", F::Ollama, E::Ollama, true, std::nullopt, std::nullopt, false, false},
      {"azure", F::Azure, std::nullopt, false, "Azure OpenAI", std::nullopt, true, false},
      {"gemini", F::Gemini, std::nullopt, false, "Google Gemini", std::nullopt, true, false},
      {"galadriel", F::OpenAiCompat, E::Compatible, false, "Galadriel", "chat_completions", true, false},
      {"minimax", F::OpenAiCompat, E::Compatible, false, "MiniMax", "chat_completions", true, false},
      {"minimax_cn", F::OpenAiCompat, E::Compatible, false, "MiniMax CN", "chat_completions", true, false},
      {"cohere", F::Native, std::nullopt, false, "Cohere", std::nullopt, true, false},
      {"deepseek", F::Native, std::nullopt, false, "DeepSeek", std::nullopt, true, false},
      {"groq", F::Native, std::nullopt, false, "Groq", std::nullopt, true, false},
      {"hyperbolic", F::Native, std::nullopt, false, "Hyperbolic", std::nullopt, true, false},
      {"mira", F::Native, std::nullopt, false, "Mira", std::nullopt, true, false},
      {"mistral", F::Native, std::nullopt, false, "Mistral", std::nullopt, true, false},
      {"moonshot", F::Native, std::nullopt, false, "Moonshot", std::nullopt, true, false},
      {"perplexity", F::Native, std::nullopt, false, "Perplexity", std::nullopt, true, false},
      {"together", F::Native, std::nullopt, false, "Together AI", std::nullopt, true, false},
      {"xai", F::Native, std::nullopt, false, "xAI", std::nullopt, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    auto route = resolve_provider_route(row.type);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->family, row.family);
    EXPECT_EQ(route->endpoint_kind, row.kind);
    EXPECT_EQ(route->default_base_url.has_value(), row.has_url);
    EXPECT_EQ(route->display_name, row.name);
    EXPECT_EQ(route->api_style, row.style);
    EXPECT_EQ(route->requires_api_key, row.requires_key);
    EXPECT_EQ(route->uses_placeholder_key, row.placeholder);
    // Only a server of the user's own may be reached without a key.
    EXPECT_EQ(route->key_may_be_absent, std::string_view(row.type).starts_with("custom_"));
  }
}

// These types share one shape: no display name, chat completions, and a default URL. Each pair
// gives the type and the URL path expected after the host; an empty path, as for github_models,
// means nothing follows the host.
TEST(ProviderRoutes, CatchAllRowsSpeakChatCompletionsAtTheirEndpoints) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"github_models", ""},       {"fireworks", "/inference/v1"}, {"nvidia", "/v1"},
      {"huggingface", "/v1"},      {"cerebras", "/v1"},            {"lmstudio", "/v1"},
      {"gpustack", "/v1"},         {"ovms", "/v1"},                {"zhipu", "/api/paas/v4"},
      {"yi", "/v1"},               {"baichuan", "/v1"},            {"dashscope", "/compatible-mode/v1"},
      {"stepfun", "/v1"},          {"doubao", "/api/v3"},          {"hunyuan", "/v1"},
      {"tencent_cloud_ti", "/v1"}, {"baidu_cloud", "/v2"},         {"siliconflow", "/v1"},
      {"modelscope", "/v1"},       {"xirang", "/v1"},              {"mimo", "/v1"},
  };
  for (const auto& [type, path] : rows) {
    SCOPED_TRACE(type);
    auto route = resolve_provider_route(type);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->family, F::OpenAiCompat);
    EXPECT_EQ(route->endpoint_kind, E::Compatible);
    EXPECT_FALSE(route->display_name);
    EXPECT_EQ(route->api_style, "chat_completions");
    ASSERT_TRUE(route->default_base_url);
    std::string_view url = *route->default_base_url;
    // The three servers on localhost differ from the rest as a group: plain http, no required key,
    // and the placeholder key flag set.
    bool local = std::string_view(type) == "lmstudio" || std::string_view(type) == "gpustack" ||
                 std::string_view(type) == "ovms";
    EXPECT_TRUE(url.starts_with(local ? "http://localhost:" : "https://")) << url;
    // The path is everything after the host (and port).
    std::string_view after_scheme = url.substr(url.find("//") + 2);
    auto slash = after_scheme.find('/');
    std::string_view got_path = slash == std::string_view::npos ? "" : after_scheme.substr(slash);
    EXPECT_EQ(got_path, path);
    EXPECT_EQ(route->requires_api_key, !local);
    EXPECT_EQ(route->uses_placeholder_key, local);
  }
  // The loop does not look at port numbers, so the local addresses are compared whole here.
  EXPECT_EQ(*resolve_provider_route("lmstudio")->default_base_url, "http://localhost:1234/v1");
  EXPECT_EQ(*resolve_provider_route("gpustack")->default_base_url, "http://localhost:80/v1");
  EXPECT_EQ(*resolve_provider_route("ovms")->default_base_url, "http://localhost:8000/v1");
  EXPECT_EQ(*resolve_provider_route("ollama")->default_base_url, "http://127.0.0.1:11434");
  EXPECT_TRUE(resolve_provider_route("openai")->default_base_url->ends_with("/v1"));
  EXPECT_TRUE(resolve_provider_route("anthropic")->default_base_url->ends_with("/v1"));
  EXPECT_TRUE(resolve_provider_route("openrouter")->default_base_url->ends_with("/api/v1"));
}

TEST(AgentErrors, DisplayTheirFixedTexts) {
  EXPECT_EQ(AgentError::missing_api_key("OpenAI").display(), "API key is required for OpenAI");
  EXPECT_EQ(AgentError::missing_user_message().display(), "No user message was provided");
  EXPECT_EQ(AgentError::invalid_provider("no base URL").display(), "Invalid provider configuration: no base URL");
  // An empty detail keeps the prefix with its colon and space.
  EXPECT_EQ(AgentError::provider("").display(), "Provider request failed: ");
  EXPECT_EQ(AgentError::cancelled().display(), "Generation was cancelled");
  EXPECT_EQ(AgentError::consumer_closed().display(), "The event consumer was closed");
  EXPECT_STREQ(AgentError::provider("boom").what(), "Provider request failed: boom");
}

TEST(AgentErrors, DebugFormNamesTheVariantAndQuotesThePayload) {
  EXPECT_EQ(AgentError::missing_api_key("Groq").debug(), "MissingApiKey(\"Groq\")");
  EXPECT_EQ(AgentError::provider("say \"hi\"").debug(), "Provider(\"say \\\"hi\\\"\")");
  EXPECT_EQ(AgentError::invalid_provider("x").debug(), "InvalidProvider(\"x\")");
  EXPECT_EQ(AgentError::provider(std::string("a\nb\tc\rd\x01" "e\x7f\0", 11)).debug(),
            "Provider(\"a\\nb\\tc\\rd\\u{1}e\\u{7f}\\u{0}\")");
  // Errors without a payload print the bare name, with no empty parentheses.
  EXPECT_EQ(AgentError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(AgentError::consumer_closed().debug(), "ConsumerClosed");
  EXPECT_EQ(AgentError::missing_user_message().debug(), "MissingUserMessage");
}

// An error outlives what it was made from: copied and moved out of the call that made it, it
// still names the route's provider, and the detail texts are its own (made from a string freed
// before the error is read). A missing key borrows the route table's constant name.
TEST(AgentErrors, TextsOutliveTheirSourcesThroughCopiesAndMoves) {
  const auto route = resolve_provider_route("mistral");
  ASSERT_TRUE(route && route->display_name);
  const std::string long_detail = "the provider's settings name no base URL at all";
  struct Case {
    const char* name;
    // A function, so that the error is made inside a call that has returned before anything is
    // read. The detail strings are temporaries that die in that call.
    std::function<AgentError()> make;
    std::string payload, display;
  };
  const std::vector<Case> cases = {
      {"missing key", [&] { return AgentError::missing_api_key(*route->display_name); }, "Mistral",
       "API key is required for Mistral"},
      {"invalid provider", [&] { return AgentError::invalid_provider(std::string(long_detail)); }, long_detail,
       "Invalid provider configuration: " + long_detail},
      {"provider", [&] { return AgentError::provider(std::string(long_detail)); }, long_detail,
       "Provider request failed: " + long_detail},
      {"cancelled", [] { return AgentError::cancelled(); }, "", "Generation was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentError made = c.make();
    // The copy has to come first, since the move may leave made without its text.
    const AgentError copy = made;
    const AgentError moved = std::move(made);
    for (const AgentError* e : {&copy, &moved}) {
      EXPECT_EQ(e->payload(), c.payload);
      EXPECT_EQ(e->display(), c.display);
      EXPECT_STREQ(e->what(), c.display.c_str());
    }
  }
  // The same address, not just equal characters, shows that the name is borrowed. A caller must
  // therefore pass a name that outlives the error, as the route table's constant does.
  EXPECT_EQ(AgentError::missing_api_key(*route->display_name).payload().data(), route->display_name->data());
}

}  // namespace
}  // namespace qm::providers
