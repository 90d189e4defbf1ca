/*
 * Checks how provider settings turn into HTTP requests, errors and assembled agents. The first
 * test builds a client per table row, sends one request to a fake server and compares the path,
 * headers and chosen body members. The second covers the settings that are refused, with their
 * exact messages, and those that build without a key or a base URL. The last assembles an agent
 * without running it and looks at the settings, hooks and tools it ended up with.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agent-core/providers/anthropic_models.h"
#include "src/llm/agent_builder.h"
#include "src/llm/llm.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::llm {
namespace {

using providers::testing::FakeProvider;
using providers::testing::RecordedRequest;
using providers::testing::Reply;
using nlohmann::json;

// Sends one streamed request through the agent and returns what reached the server. The
// answer is an error status, so the run ends after that one request.
RecordedRequest first_request(FakeProvider& server, const agent::Agent& agent) {
  // The server is shared by all rows and keeps its list of requests, so the check compares with
  // the count before the run instead of with 1.
  const std::size_t before = server.requests().size();
  auto stream = agent.stream(build_user_message("hello", {}, {}), {}, rt::CancellationToken());
  // The stream has to be read to its end before the server's records are looked at; the items
  // themselves do not matter here.
  while (stream.next()) {
  }
  // A retry after the error status would show up here as a second request.
  EXPECT_EQ(server.requests().size(), before + 1);
  return server.last_request();
}

// One check on a request body. The pointer can reach into arrays, as "/messages/0/content" does
// for the text of the first message.
struct Expect {
  std::string pointer;            // JSON pointer into the request body
  std::optional<json> value;      // absent: the member must not be there
};

// One row: the settings that go in, then the request expected to come out. The path is what
// follows the server's base URL, including any query string.
struct FamilyCase {
  std::string type;
  std::optional<std::string> key;
  std::optional<std::string> style;
  std::string model;
  std::string path;
  std::string key_header;                   // empty: no key header at all
  std::string key_value;
  std::vector<Expect> body;
  // Turns on the "read" tool for the row. In the openrouter rows with the same image model, that
  // switch is the only difference in the settings, and with it the reasoning member disappears
  // from the body.
  bool with_tool_switch = false;
};

TEST(ProviderClients, EachFamilySendsItsRequestToTheGivenBase) {
  // The expected token limit and thinking block come from the same helpers the providers offer, so
  // the rows stay right when the defaults for this model change. If the helper returns no thinking
  // block, the row expects the member to be absent.
  const auto anthropic_tokens = providers::default_anthropic_max_tokens("claude-sonnet-4-5");
  const auto anthropic_thinking = providers::apply_anthropic_thinking("claude-sonnet-4-5", std::nullopt, std::nullopt);
  // Several rows differ in one detail on purpose. The "openai" type goes to /responses even when
  // the style asks for chat completions, and "GPT-5" in capitals gets no reasoning member while
  // "gpt-5" gets medium effort. For "custom_openai" the style must match exactly:
  // "chat_completions" selects /chat/completions, "Chat_Completions" ends at /responses. Without a
  // key "lmstudio" sends "Bearer no-key", and "ollama" sends no key even when one is given.
  const std::vector<FamilyCase> cases = {
      {"openai", "sk-1", "chat_completions", "gpt-5", "/responses", "authorization", "Bearer sk-1",
       {{"/model", "gpt-5"}, {"/reasoning/effort", "medium"}, {"/instructions", "Be brief."}}},
      {"openai", "sk-1", std::nullopt, "GPT-5", "/responses", "authorization", "Bearer sk-1", {{"/reasoning", std::nullopt}}},
      {"openai", "sk-1", std::nullopt, "gpt-4o", "/responses", "authorization", "Bearer sk-1", {{"/reasoning", std::nullopt}}},
      {"custom_openai", "ck", "chat_completions", "local-model", "/chat/completions", "authorization", "Bearer ck",
       {{"/model", "local-model"}, {"/reasoning", std::nullopt}, {"/messages/0/content", "Be brief."}}},
      {"custom_openai", "ck", "Chat_Completions", "gpt-5", "/responses", "authorization", "Bearer ck",
       {{"/reasoning/effort", "medium"}}},
      {"fireworks", "fw", std::nullopt, "accounts/x/models/y", "/chat/completions", "authorization", "Bearer fw",
       {{"/model", "accounts/x/models/y"}}},
      {"lmstudio", std::nullopt, std::nullopt, "qwen", "/chat/completions", "authorization", "Bearer no-key", {}},
      {"lmstudio", "mine", std::nullopt, "qwen", "/chat/completions", "authorization", "Bearer mine", {}},
      {"anthropic", "ak", std::nullopt, "claude-sonnet-4-5", "/v1/messages", "x-api-key", "ak",
       {{"/model", "claude-sonnet-4-5"},
        {"/max_tokens", anthropic_tokens},
        {"/thinking", anthropic_thinking ? std::optional<json>(json::parse(anthropic_thinking->at("thinking").dump()))
                                         : std::nullopt}}},
      {"custom_anthropic", "ak", std::nullopt, "claude-sonnet-4-5", "/v1/messages", "x-api-key", "ak",
       {{"/max_tokens", anthropic_tokens}}},
      {"openrouter", "or", std::nullopt, "google/gemini-2.5-flash-image-preview", "/chat/completions", "authorization",
       "Bearer or", {{"/reasoning/effort", "medium"}, {"/modalities", json::array({"image", "text"})}}},
      {"openrouter", "or", std::nullopt, "google/gemini-2.5-flash-image-preview", "/chat/completions", "authorization",
       "Bearer or", {{"/reasoning", std::nullopt}, {"/modalities", json::array({"image", "text"})}}, true},
      {"openrouter", "or", std::nullopt, "openai/gpt-4o", "/chat/completions", "authorization", "Bearer or",
       {{"/reasoning/effort", "medium"}, {"/modalities", std::nullopt}}},
      {"ollama", "ignored", std::nullopt, "llama3", "/api/chat", "", "", {{"/model", "llama3"}}},
      {"azure", "az", std::nullopt, "deploy", "/openai/deployments/deploy/chat/completions?api-version=2024-10-21",
       "api-key", "az", {}},
      {"gemini", "gk", std::nullopt, "gemini-2.0-flash", "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse",
       "x-goog-api-key", "gk", {}},
      {"deepseek", "ds", std::nullopt, "deepseek-chat", "/chat/completions", "authorization", "Bearer ds",
       {{"/model", "deepseek-chat"}}},
      {"xai", "xk", std::nullopt, "grok-4", "/v1/responses", "authorization", "Bearer xk", {{"/model", "grok-4"}}},
  };
  FakeProvider server;
  // Scripted once for the whole table. The 400 is enough because only the outgoing request is
  // examined.
  Reply reply;
  reply.status = 400;
  reply.content_type = "application/json";
  reply.pieces = {R"({"error": {"message": "scripted"}})"};
  server.reply(reply);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.model + " " + c.style.value_or("-"));
    AgentConfig config;
    config.system_prompt = "Be brief.";
    if (c.with_tool_switch) config.enabled_tools.emplace("read");
    // The base URL is the fake server's for every row, so each family's own path is appended to
    // the same address.
    auto agent = build_provider_client({c.type, c.model, c.key, server.base_url(), c.style}, config);
    ASSERT_TRUE(agent) << agent.error();
    const auto req = first_request(server, *agent);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, c.path);
    // With no key header expected, both common header names are checked, so a key that was given
    // but should be ignored cannot slip through under either.
    if (c.key_header.empty()) {
      EXPECT_FALSE(req.header("authorization"));
      EXPECT_FALSE(req.header("x-api-key"));
    } else {
      EXPECT_EQ(req.header(c.key_header), c.key_value);
      // The value check alone would not notice the same header being sent twice.
      EXPECT_EQ(req.header_count(c.key_header), 1u);
    }
    // These four headers are expected from every provider family, whatever its key header is.
    EXPECT_EQ(req.header("x-title"), "Quillmere");
    EXPECT_EQ(req.header("http-referer"), "https://quillmere.app");
    EXPECT_EQ(req.header("user-agent"), "Quillmere/0.1");
    EXPECT_EQ(req.header("content-type"), "application/json");
    const json body = json::parse(req.body);
    for (const auto& e : c.body) {
      const json::json_pointer p(e.pointer);
      if (!e.value) {
        // Absent means the member is missing altogether; a member set to null would fail this
        // check.
        EXPECT_FALSE(body.contains(p)) << e.pointer << " in " << req.body;
      } else {
        // This has to stop the test on failure, because at() throws for a pointer that leads
        // nowhere.
        ASSERT_TRUE(body.contains(p)) << e.pointer << " in " << req.body;
        EXPECT_EQ(body.at(p), *e.value) << e.pointer;
      }
    }
  }
}

TEST(ProviderClients, KeyAndRouteRulesFailWithTheirMessages) {
  struct Case {
    std::string type;
    std::optional<std::string> key;
    std::optional<std::string> base;
    std::string message;
  };
  // Type names are matched exactly, so "OpenAI" is unknown. The azure rows show the order of the
  // checks: with neither key nor address the key is reported, and the missing endpoint only comes
  // up once a key is there.
  const std::vector<Case> cases = {
      {"OpenAI", "k", std::nullopt, "Unknown provider: OpenAI"},
      {"", "k", std::nullopt, "Unknown provider: "},
      {"openai", std::nullopt, std::nullopt, "OpenAI API key required"},
      {"fireworks", std::nullopt, std::nullopt, "fireworks API key required"},
      {"gemini", std::nullopt, std::nullopt, "Google Gemini API key required"},
      {"azure", std::nullopt, std::nullopt, "Azure OpenAI API key required"},
      // A server of the user's own may take no key: without one it is refused for its address only.
      {"custom_openai", std::nullopt, std::nullopt, "Base URL is required for custom OpenAI-compatible providers"},
      {"custom_anthropic", std::nullopt, std::nullopt, "Base URL is required for custom Anthropic-compatible providers"},
      {"azure", "k", std::nullopt, "Azure OpenAI requires an endpoint URL (set as base URL)"},
      {"custom_openai", "k", std::nullopt, "Base URL is required for custom OpenAI-compatible providers"},
      {"custom_anthropic", "k", std::nullopt, "Base URL is required for custom Anthropic-compatible providers"},
  };
  for (const auto& c : cases) {
    auto agent = build_provider_client({c.type, "m", c.key, c.base, std::nullopt}, AgentConfig{});
    ASSERT_FALSE(agent) << c.type;
    EXPECT_EQ(agent.error(), c.message);
  }
  // Keyless and key-free routes build without a key; an empty key counts as given.
  for (const char* type : {"ollama", "lmstudio", "gpustack", "ovms"})
    EXPECT_TRUE(build_provider_client({type, "m", std::nullopt, std::nullopt, std::nullopt}, AgentConfig{})) << type;
  // With an address given, the two custom types need no key at all.
  for (const char* type : {"custom_openai", "custom_anthropic"})
    EXPECT_TRUE(build_provider_client({type, "m", std::nullopt, "http://127.0.0.1:9/v1", std::nullopt}, AgentConfig{}))
        << type;
  // The key here is an empty string, not an absent one, and "openai" accepts it; with std::nullopt
  // the same call fails in the table above.
  EXPECT_TRUE(build_provider_client({"openai", "m", "", std::nullopt, std::nullopt}, AgentConfig{}));
  EXPECT_TRUE(build_provider_client({"anthropic", "m", "k", std::nullopt, std::nullopt}, AgentConfig{}));
}

TEST(AgentAssembly, SettingsArePassedOnAndUnbuiltToolsAreNotRegistered) {
  // A null model is enough, because the agent is only assembled and inspected here, never run.
  auto model = std::shared_ptr<const providers::CompletionModel>();
  AgentConfig config;
  // Unusual values pass unchanged; an absent one stays absent.
  config.sampling = {7.5, 12, 0.25, std::nullopt, -0.5, json::parse(R"({"x": [1]})")};
  // Alone each yields no tool: the shell stopper without the shell, questions without a broker.
  config.enabled_tools = {"kill_shell", "ask_user"};
  config.permission_hook = std::make_shared<agent::Hook>();
  const auto agent = assemble_agent(agent::AgentBuilder(model), config);
  EXPECT_EQ(agent.settings().sampling, config.sampling);
  EXPECT_EQ(agent.settings().system_prompt, std::nullopt);
  EXPECT_TRUE(agent.tools().empty());
  ASSERT_EQ(agent.hooks().size(), 1u);
  EXPECT_EQ(agent.hooks()[0], config.permission_hook);  // shared, not copied
  // Two switches are on, yet neither leads to a tool, so the answer follows what would be built
  // and not whether the set is empty. Adding "glob" below turns it to true.
  EXPECT_FALSE(wants_tools(config));
  config.mcp_resource_context = nullptr;
  config.enabled_tools.emplace("glob");
  EXPECT_TRUE(wants_tools(config));

  // Pins the complete list and its order. A tool that is added, removed or moved in the
  // registration table must be changed here too.
  std::vector<std::string_view> order;
  for (const auto& row : registered_tools()) order.push_back(row.name);
  EXPECT_EQ(order, (std::vector<std::string_view>{"web_search", "web_fetch", "bash", "kill_shell", "read", "edit",
                                                   "write", "grep", "glob", "mcp_schema", "mcp_tool_use",
                                                   "mcp_resource_read", "skill", "ask_user"}));
}

}  // namespace
}  // namespace qm::llm
