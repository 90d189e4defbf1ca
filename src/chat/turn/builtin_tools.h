#pragma once
// The built-in tools of a chat turn, one row each: the tool id that switches the tool on, the
// name the model calls it by, and the turn's set-up of the tool's settings. A tool is switched
// on only by its id being among the turn's tool ids, and only when the tool-use rule let tools
// through at all; the conversation's tool-outputs folder and project root are set up in every
// turn. The agent assembly's registration table (llm::registered_tools) is the one list of the
// tools, their order and builders; a row here only adds the per-turn set-up under the same name.
//
// Adding a built-in tool: its code, its row in the registration table, and, when a tool id
// switches it on in a turn, one row here.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"
#include "src/chat/aux_models/aux_models.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/agent_builder.h"
#include "src/state/app_state.h"

namespace qm::chat {

// What every tool provider of a turn reads: the conversation, its settings and tool ids, and
// the model's capabilities.
struct TurnToolInputs {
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
  // The conversation's scratch folder (not created), resolved once per turn; none without one.
  std::optional<std::filesystem::path> scratch_dir;

  std::optional<std::string> working_directory() const;
  bool has_id(std::string_view id) const;
};

// What the rows' set-ups share: the inputs, and the folders every turn sets up once.
struct BuiltinToolSetup {
  const TurnToolInputs& in;
  // The conversation's folder under the application's tool-outputs folder; none when the
  // application folder cannot be resolved.
  std::optional<std::filesystem::path> tool_outputs_dir;
};

struct BuiltinTool {
  std::string_view id;         // the tool id that switches it on, e.g. "builtin-bash"
  std::string_view tool_name;  // the name the model calls, e.g. "bash"
  // Puts the tool's settings into the configuration; false when the tool stays off (what it
  // needs is missing), else the tool's name is added to the configuration's enabled tools.
  bool (*set_up)(const BuiltinToolSetup& setup, llm::AgentConfig& config);
};

// Every built-in tool, in the order the rows are examined.
std::span<const BuiltinTool> builtin_tools();

// The row of the tool the model calls `tool_name`; none for a tool that is not built in.
const BuiltinTool* find_builtin_tool(std::string_view tool_name);

// Fills `config` with the enabled names and settings of the built-in tools among the turn's ids.
// Never fails: what cannot be set up leaves its tool without that setting, as logged.
void apply_builtin_tools(const TurnToolInputs& in, llm::AgentConfig& config);

}  // namespace qm::chat
