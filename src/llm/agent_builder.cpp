#include "src/llm/agent_builder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "agent-core/providers/anthropic.h"
#include "agent-core/providers/anthropic_models.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/gemini.h"
#include "agent-core/providers/openai_compat.h"
#include "agent-core/providers/responses.h"
#include "src/llm/tools/read_tool_factory.h"
#include "agent-core/providers/routes.h"
#include "agent-core/providers/wrapped_models.h"
#include "src/services/logger.h"
#include "src/llm/tools/search_tool_factories.h"
#include "src/llm/tools/file_change_tool_factories.h"
#include "src/llm/tools/bash_tool_factories.h"
#include "src/llm/tools/ask_user_tool_factory.h"
#include "src/llm/tools/web_search_tool.h"
#include "src/llm/tools/skill_tool.h"
#include "src/llm/tools/mcp_tools.h"
#include "src/llm/tools/web_fetch_tool.h"

namespace qm::llm {
namespace {

constexpr std::string_view kAgentBuilderLogTarget = "quillmere_desktop_lib::llm::agent_builder";

// Public API bases the runtime holds itself.
constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";
constexpr std::string_view kGaladrielBase = "https://api.galadriel.com/v1";
constexpr std::string_view kMinimaxBase = "https://api.minimax.io/v1";
constexpr std::string_view kMinimaxCnBase = "https://api.minimaxi.com/v1";

using providers::ModelHandle;

// Wanted when the turn switched the tool on by its name.
bool switched_on(const AgentConfig& c, std::string_view name) { return c.tool_enabled(name); }

const std::array<ToolRegistration, 14> kToolRows = {{
    {"web_search", "", switched_on, build_web_search_tool},
    {"web_fetch", "🌐 Adding web_fetch tool to agent", switched_on, build_web_fetch_tool},
    {"bash", "🖥️ Adding bash tool to agent", switched_on, build_bash_tool},
    // Only beside the shell it stops.
    {"kill_shell", "🔪 Adding kill_shell tool to agent",
     [](const AgentConfig& c, std::string_view name) { return c.tool_enabled("bash") && c.tool_enabled(name); },
     build_kill_shell_tool},
    {"read", "📖 Adding read tool to agent", switched_on, build_read_tool},
    {"edit", "✏️ Adding edit tool to agent", switched_on, build_edit_tool},
    {"write", "📝 Adding write tool to agent", switched_on, build_write_tool},
    {"grep", "🔎 Adding grep tool to agent", switched_on, build_grep_tool},
    {"glob", "📂 Adding glob tool to agent", switched_on, build_glob_tool},
    {"mcp_schema", "📋 Adding mcp_schema tool to agent",
     [](const AgentConfig& c, std::string_view) { return c.mcp_schema_context != nullptr; }, build_mcp_schema_tool},
    {"mcp_tool_use", "🔌 Adding mcp_tool_use tool to agent",
     [](const AgentConfig& c, std::string_view) { return c.mcp_tool_use_context != nullptr; }, build_mcp_tool_use_tool},
    {"mcp_resource_read", "📚 Adding mcp_resource_read tool to agent",
     [](const AgentConfig& c, std::string_view) { return c.mcp_schema_context && c.mcp_resource_context; },
     build_mcp_resource_read_tool},
    {"skill", "📋 Adding skill tool to agent",
     [](const AgentConfig& c, std::string_view) { return c.skills.has_value(); }, build_skill_tool},
    // Switched on by the turn, and built only with the application's broker to put questions through.
    {"ask_user", "❓ Adding ask_user tool to agent",
     [](const AgentConfig& c, std::string_view name) { return c.tool_enabled(name) && c.ask_user_handler != nullptr; },
     build_ask_user_tool},
}};

agent::Agent register_agent_tools(agent::AgentBuilder builder, const AgentConfig& config) {
  bool first = true;
  for (const ToolRegistration& row : kToolRows) {
    if (!row.wanted(config, row.name)) continue;
    agent::ToolHandle tool = row.build(config);
    if (!tool) continue;
    if (!first) qm::log::info(kAgentBuilderLogTarget, "{}", row.announcement);
    builder.tool(std::move(tool));
    first = false;
  }
  return builder.build();
}

const Json& reasoning_medium() {
  static const Json value = Json::parse(R"({"reasoning": {"effort": "medium"}})");
  return value;
}

std::expected<agent::Agent, std::string> finish(ModelHandle model, const AgentConfig& config) {
  return assemble_agent(agent::AgentBuilder(std::move(model)), config);
}

std::expected<agent::Agent, std::string> build_openai_agent(std::string api_key, const std::optional<std::string>& base_url,
                                                            const std::string& model_id, const AgentConfig& config) {
  providers::OpenAiClient client{base_url.value_or(std::string(kOpenAiBase)), std::move(api_key),
                                 providers::build_http_client()};
  auto model = std::make_shared<providers::ResponsesModel>(providers::ResponsesFlavor::OpenAi, std::move(client), model_id);
  if (!config.sampling.additional_params && model_id.starts_with("gpt-5")) {
    AgentConfig adjusted = config;
    adjusted.sampling.additional_params = reasoning_medium();
    return finish(std::move(model), adjusted);
  }
  return finish(std::move(model), config);
}

std::expected<agent::Agent, std::string> build_compatible_chat_agent(std::string api_key, std::string base_url,
                                                                     const std::string& model_id,
                                                                     const AgentConfig& config) {
  auto client = providers::build_openai_client(std::move(base_url), std::move(api_key), providers::build_http_client());
  if (!client) return std::unexpected(client.error().message);
  return finish(std::make_shared<providers::OpenAiCompatModel>(std::move(*client), model_id), config);
}

std::expected<agent::Agent, std::string> build_anthropic_agent(std::string api_key,
                                                               const std::optional<std::string>& base_url,
                                                               const std::string& model_id, const AgentConfig& config) {
  auto model = providers::build_anthropic_client(std::move(api_key), base_url, model_id);
  if (!model) return std::unexpected(model.error().display());
  AgentConfig adjusted = config;
  auto& sampling = adjusted.sampling;
  if (!sampling.max_tokens) sampling.max_tokens = providers::default_anthropic_max_tokens(model_id);
  sampling.additional_params =
      providers::apply_anthropic_thinking(model_id, sampling.temperature, std::move(sampling.additional_params));
  return finish(std::make_shared<providers::AnthropicModel>(std::move(*model)), adjusted);
}

AgentConfig openrouter_config(const std::string& model_id, const AgentConfig& config) {
  AgentConfig adjusted = config;
  if (!adjusted.sampling.additional_params && !wants_tools(config) && config.enabled_tools.empty() &&
      !config.mcp_resource_context)
    adjusted.sampling.additional_params = reasoning_medium();
  if (model_id.find("image-preview") != std::string::npos || model_id.find("image-generation") != std::string::npos) {
    Json params = adjusted.sampling.additional_params.value_or(Json::object());
    if (params.is_object()) {
      params["modalities"] = Json::array({"image", "text"});
      adjusted.sampling.additional_params = std::move(params);
    }
  }
  return adjusted;
}

}  // namespace

std::span<const ToolRegistration> registered_tools() { return kToolRows; }

bool is_registered_tool(std::string_view name) {
  return std::any_of(kToolRows.begin(), kToolRows.end(), [name](const auto& row) { return row.name == name; });
}

bool wants_tools(const AgentConfig& c) {
  return std::any_of(kToolRows.begin(), kToolRows.end(), [&c](const auto& row) { return row.wanted(c, row.name); });
}

agent::Agent assemble_agent(agent::AgentBuilder builder, const AgentConfig& config) {
  if (config.system_prompt) builder.system_prompt(*config.system_prompt);
  // The turn's sampling settings go to the provider: the agent carries them, and each dialect
  // sends those its provider takes.
  builder.sampling(config.sampling);
  if (config.permission_hook) builder.hook(config.permission_hook);
  for (const auto& hook : config.tool_result_hooks) builder.hook(hook);
  if (wants_tools(config)) return register_agent_tools(std::move(builder), config);
  return builder.build();
}

std::expected<agent::Agent, std::string> build_provider_client(const providers::ModelChoice& model,
                                                               const AgentConfig& config) {
  using providers::ProviderFamily;
  const std::string_view provider_type = model.provider_type;
  const std::string& model_id = model.model_id;
  const std::optional<std::string>& api_key = model.api_key;
  const std::optional<std::string>& base_url = model.base_url;
  const auto route = providers::resolve_provider_route(provider_type);
  if (!route) return std::unexpected("Unknown provider: " + std::string(provider_type));
  if (route->requires_api_key && !api_key && !route->key_may_be_absent)
    return std::unexpected(std::string(route->display_name.value_or(provider_type)) + " API key required");
  // An empty key (a keyless server of the user's own) is sent as no key at all.
  std::string key;
  if (route->requires_api_key) key = api_key.value_or("");
  else if (route->uses_placeholder_key) key = api_key.value_or(std::string(providers::kPlaceholderApiKey));

  switch (route->family) {
    case ProviderFamily::OpenAi: {
      if (route->endpoint_kind != providers::EndpointKind::Compatible)
        return build_openai_agent(std::move(key), base_url, model_id, config);
      if (!base_url) return std::unexpected(std::string("Base URL is required for custom OpenAI-compatible providers"));
      if (model.api_style == "chat_completions")
        return build_compatible_chat_agent(std::move(key), *base_url, model_id, config);
      return build_openai_agent(std::move(key), base_url, model_id, config);
    }
    case ProviderFamily::OpenAiCompat: {
      std::string base;
      if (base_url) base = *base_url;
      else if (provider_type == "galadriel") base = kGaladrielBase;
      else if (provider_type == "minimax") base = kMinimaxBase;
      else if (provider_type == "minimax_cn") base = kMinimaxCnBase;
      else base = std::string(route->default_base_url.value_or(""));
      return build_compatible_chat_agent(std::move(key), std::move(base), model_id, config);
    }
    case ProviderFamily::Anthropic:
      if (provider_type == "custom_anthropic" && !base_url)
        return std::unexpected(std::string("Base URL is required for custom Anthropic-compatible providers"));
      return build_anthropic_agent(std::move(key), base_url, model_id, config);
    case ProviderFamily::Gemini: {
      providers::GeminiClient client{base_url.value_or(std::string(providers::kGeminiDefaultBaseUrl)), std::move(key),
                                     providers::build_http_client()};
      return finish(std::make_shared<providers::GeminiModel>(std::move(client), model_id), config);
    }
    case ProviderFamily::OpenRouter:
    case ProviderFamily::Ollama:
    case ProviderFamily::Azure:
    case ProviderFamily::Native: {
      auto wrapped =
          providers::build_wrapped_model(provider_type, base_url, std::move(key), providers::build_http_client(), model_id);
      if (!wrapped) return std::unexpected(wrapped.error().message);
      if (route->family == ProviderFamily::OpenRouter)
        return finish(std::move(*wrapped), openrouter_config(model_id, config));
      return finish(std::move(*wrapped), config);
    }
  }
  return std::unexpected("Unknown provider: " + std::string(provider_type));
}

}  // namespace qm::llm
