#pragma once
// From a model choice to a ready agent: the provider route and key rules, the client of the
// provider's family and its completion model, the per-family adjustments of the
// configuration, and the agent assembly with its system prompt, settings, permission hook and
// tools in their fixed registration order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/agent/agent.h"
#include "agent-core/agent/hook.h"
#include "agent-core/providers/completion_model.h"
#include "agent-core/providers/model_choice.h"
#include "agent-core/tools/bash/bash_tool.h"
#include "src/web_fetch/config.h"

namespace qm::llm {

using Json = providers::Json;

// The web-search engine the web-search tool uses; "duckduckgo" unless set.
enum class SearchProvider : std::uint8_t { DuckDuckGo = 0, Yahoo = 1, Baidu = 2, Bing = 3 };

// The web-fetch tool's settings: the first value of each enumeration is the default.
using FetchConfig = web_fetch::FetchConfig;

// Services of tool subsystems that the assembly passes through to their tools. Each is owned
// by its subsystem; the assembly only shares the handle.
struct McpSchemaContext;
struct McpToolUseContext;
struct McpResourceContext;
struct SkillRecord;
class AskUserHandler;
class ReferenceResolver;
}  // namespace qm::llm
namespace qm::agent::read {
class VisionHelper;
class UrlFetcher;
}  // namespace qm::agent::read
namespace qm::llm {

// What every caller fills to get an agent. Copying shares the handles.
struct AgentConfig {
  // Generation settings.
  std::optional<std::string> system_prompt;
  providers::SamplingSettings sampling;
  agent::HookHandle permission_hook;
  // Hooks consulted after the permission hook, in order: the turn's handling of tool results.
  std::vector<agent::HookHandle> tool_result_hooks;

  // The built-in tools switched on, by the names the model calls them (rows of
  // registered_tools()); a tool of a subsystem is wanted when its context is present.
  std::set<std::string, std::less<>> enabled_tools;

  // Tool inputs.
  SearchProvider search_provider = SearchProvider::DuckDuckGo;
  std::optional<FetchConfig> web_fetch_config;
  std::optional<std::string> bash_working_dir;
  // The shell tools' conversation slot: a private one unless the chat turn sets the
  // conversation's (copies of the configuration share it, so bash and kill_shell agree).
  bash_tool::SlotHandle bash_session_slot = std::make_shared<bash_tool::SessionSlot>();
  bash_tool::AbortHandle bash_abort_signal;
  bash_tool::TempFiles bash_temp_files;  // shared with the turn, which cleans it at the end
  std::optional<bash_tool::SpillConfig> bash_spill;
  std::optional<std::vector<std::string>> bash_env_passthrough;
  std::optional<bash_tool::SandboxContext> bash_sandbox;
  std::shared_ptr<const bash_tool::EnvHooks> bash_env_hooks;
  bash_tool::ProtectedWriteReason bash_protected_write_reason;
  std::optional<std::string> grep_working_dir;
  std::optional<std::string> glob_working_dir;
  std::optional<std::filesystem::path> project_root;
  // The turn's folder in the conversation's file history (edit and write tools).
  std::optional<std::filesystem::path> file_history_dir;
  std::shared_ptr<const ReferenceResolver> reference_resolver;
  std::optional<bool> model_accepts_images;
  std::shared_ptr<const agent::read::VisionHelper> vision_service;  // the read tool's image questions
  std::shared_ptr<const agent::read::UrlFetcher> url_fetcher;       // the read tool's URL reads
  std::shared_ptr<const McpSchemaContext> mcp_schema_context;
  std::shared_ptr<const McpToolUseContext> mcp_tool_use_context;
  std::shared_ptr<const McpResourceContext> mcp_resource_context;
  std::optional<std::vector<std::shared_ptr<const SkillRecord>>> skills;
  std::shared_ptr<AskUserHandler> ask_user_handler;

  bool tool_enabled(std::string_view name) const { return enabled_tools.contains(name); }
};

// One tool the agent assembly can register: the name the model calls it by, the log line of
// its registration, when a configuration wants it, and how it is built. A tool whose
// subsystem has not landed yet builds nothing and is not registered.
//
// Adding a built-in tool: its code (the tool class and its builder) and one row of this table;
// a tool the chat turn switches on by a tool id also gets the turn's row of its set-up.
struct ToolRegistration {
  std::string_view name;
  std::string_view announcement;  // empty: none (the first row can only ever be first)
  bool (*wanted)(const AgentConfig& config, std::string_view name);
  agent::ToolHandle (*build)(const AgentConfig& config);
};

// Every tool the assembly registers, in registration order.
std::span<const ToolRegistration> registered_tools();

// True for a name of registered_tools(): a tool this program builds itself.
bool is_registered_tool(std::string_view name);

// True when any row that yields a tool is wanted; the kill-shell switch and the MCP resource
// context alone do not count.
bool wants_tools(const AgentConfig& config);

// The agent of a fresh builder for `model`, with the configuration's settings and tools.
agent::Agent assemble_agent(agent::AgentBuilder builder, const AgentConfig& config);

// A ready agent for the model choice, or the message that says why not ("Unknown provider:
// x", "OpenAI API key required", a client builder's message).
std::expected<agent::Agent, std::string> build_provider_client(const providers::ModelChoice& model,
                                                               const AgentConfig& config);

}  // namespace qm::llm
