#include "src/chat/turn/tool_ids.h"

#include "src/services/logger.h"
#include "src/db/catalog/assistants.h"
#include "src/chat/turn/skill_catalog.h"

namespace qm::chat {
namespace {

constexpr std::string_view kToolIdsLogTarget = "quillmere_desktop_lib::chat::turn";

}  // namespace

void add_assistant_tools_and_skills(db::Connection& conn, const std::string& assistant_id, TurnTools& tools) {
  try {
    auto ids = catalog::load_assistant_tool_ids(conn, assistant_id);
    if (!ids.empty()) {
      qm::log::info(kToolIdsLogTarget, "🛠️ [agent_streaming] Assistant has {} configured tool(s)", ids.size());
      // The assistant's own list is taken as it comes.
      tools.turn_tool_ids.insert(tools.turn_tool_ids.end(), ids.begin(), ids.end());
    }
  } catch (const std::exception& e) {
    qm::log::warn(kToolIdsLogTarget, "⚠️ [agent_streaming] Failed to load assistant tools: {}", e.what());
  }
  std::vector<std::string> skill_ids;
  try {
    skill_ids = catalog::fetch_assistant_skill_ids(conn, assistant_id);
  } catch (const std::exception& e) {
    qm::log::warn(kToolIdsLogTarget, "⚠️ [agent_streaming] Failed to load assistant skills: {}", e.what());
    return;
  }
  if (skill_ids.empty()) return;
  qm::log::info(kToolIdsLogTarget, "📋 [agent_streaming] Assistant has {} configured skill(s)", skill_ids.size());
  add_assistant_skills(conn, skill_ids, tools);
}

void add_conversation_tools_and_skills(const db::ConversationSettings& settings, TurnTools& tools,
                                       db::Connection* conn) {
  for (const auto& id : settings.enabled_mcp_server_ids) tools.add(id);
  if (settings.enabled_skill_ids.empty()) return;
  qm::log::info(kToolIdsLogTarget, "📋 [agent_streaming] Conversation has {} enabled skill(s)", settings.enabled_skill_ids.size());
  if (conn) add_conversation_skills(*conn, settings.enabled_skill_ids, tools);
}

void apply_tool_use_rule(std::optional<bool> supports_tool_use, std::string_view model_id, TurnTools& tools) {
  if (supports_tool_use != false) return;
  if (tools.turn_tool_ids.empty() && tools.skill_catalog.empty()) return;
  qm::log::info(kToolIdsLogTarget, "🚫 [agent_streaming] Model '{}' does not support tool use; skipping {} tool(s) and {} skill(s)",
                model_id, tools.turn_tool_ids.size(), tools.skill_catalog.size());
  tools.turn_tool_ids.clear();
  tools.skill_catalog.clear();
}

}  // namespace qm::chat
