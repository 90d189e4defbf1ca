#pragma once
// The built-in tools step of a chat turn: which of the ten built-in tool ids of the turn switch
// which tools on, and the settings each switched-on tool gets in the agent configuration. A
// tool is switched on only by its id being among the turn's tool ids, and only when the
// tool-use rule let tools through at all; the conversation's tool-outputs folder and project
// root are set up in every turn.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/cancel.h"
#include "src/chat/aux_models/aux_models.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/agent_builder.h"
#include "src/state/app_state.h"

namespace qm::chat {

// The ids that switch the built-in tools on, in the order they are examined.
inline constexpr std::string_view kBuiltinWebSearch = "builtin-web-search";
inline constexpr std::string_view kBuiltinWebFetch = "builtin-web-fetch";
inline constexpr std::string_view kBuiltinBash = "builtin-bash";
inline constexpr std::string_view kBuiltinKillShell = "builtin-kill-shell";
inline constexpr std::string_view kBuiltinAskUser = "builtin-ask-user";
inline constexpr std::string_view kBuiltinRead = "builtin-read";
inline constexpr std::string_view kBuiltinEdit = "builtin-edit";
inline constexpr std::string_view kBuiltinWrite = "builtin-write";
inline constexpr std::string_view kBuiltinGrep = "builtin-grep";
inline constexpr std::string_view kBuiltinGlob = "builtin-glob";

struct BuiltinToolsInputs {
  state::AppState* state = nullptr;       // may be null in tests: no settings reads, no registries
  std::string conversation_id;
  std::string user_message_id;            // names the turn's file-history folder
  rt::CancellationToken cancel;           // the turn's token; tools that wait get a clone
  const db::ConversationSettings* settings = nullptr;  // null when they could not be read
  std::vector<std::string> turn_tool_ids;
  // The read tool's inputs: the conversation's model and whether the capability catalogue says
  // it takes images (none when the catalogue does not list it).
  std::optional<ModelChoice> conversation_model;
  std::optional<bool> model_supports_vision;
  // False when the tool-use rule (a model known not to take tools, or a turn with tools
  // disabled) switched every tool off; the folders and the project root are still set up.
  bool tools_allowed = true;
};

// What the step made that later steps of the turn use.
struct BuiltinToolsResult {
  // The conversation's folder under the application's tool-outputs folder; none when the
  // application folder cannot be resolved.
  std::optional<std::filesystem::path> tool_outputs_dir;
};

// Fills `config` with the switches and settings of the built-in tools. Never fails: what cannot
// be set up leaves its tool without that setting, as logged.
BuiltinToolsResult apply_builtin_tools(const BuiltinToolsInputs& in, llm::AgentConfig& config);

}  // namespace qm::chat
