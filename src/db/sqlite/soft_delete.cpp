#include "src/db/sqlite/soft_delete.h"

#include <stdexcept>
#include <utility>

#include "platform/time/rfc3339.h"

namespace qm::db {
namespace {

constexpr std::pair<std::string_view, std::string_view> kWipeRules[] = {
    {"conversations", "title = ''"},
    {"conversation_participants",
     "display_name = NULL, role = NULL, status = NULL, joined_at = '', left_at = NULL, "
     "last_read_at = NULL, metadata = NULL"},
    {"conversation_settings",
     "use_provider_defaults = NULL, use_custom_parameters = NULL, parameter_overrides = NULL, "
     "context_message_count = NULL, system_prompt_mode = NULL, custom_system_prompt = NULL, "
     "user_prompt_mode = NULL, custom_user_prompt = NULL, enabled_mcp_server_ids = NULL, "
     "enabled_skill_ids = NULL, working_directory = NULL, permission_mode = NULL"},
    {"messages", "sender_type = '', content = '', tokens = NULL"},
    {"files", "file_name = '', file_size = 0, mime_type = '', storage_path = '', content_hash = NULL"},
    {"message_attachments", "display_order = NULL"},
    {"message_contexts", "display_order = NULL"},
    {"search_results",
     "query = '', engine = '', total_results = NULL, display_order = NULL, searched_at = ''"},
    {"fetch_results",
     "source_type = '', url = '', title = NULL, description = NULL, storage_path = '', "
     "content_type = '', original_mime = NULL, status = NULL, error = NULL, keywords = NULL, "
     "headings = NULL, original_size = NULL, processed_size = NULL, favicon_url = NULL, "
     "content_hash = NULL"},
    {"thinking_steps", "content = '', display_order = NULL"},
    {"search_decisions", "reasoning = '', search_needed = '', search_query = NULL, display_order = NULL"},
    {"tool_calls",
     "tool_input = NULL, tool_output = NULL, status = NULL, error = NULL, duration_ms = NULL, "
     "display_order = NULL, completed_at = NULL"},
    {"code_executions",
     "language = '', code = '', output = NULL, exit_code = NULL, status = NULL, error = NULL, "
     "duration_ms = NULL, display_order = NULL, completed_at = NULL"},
    {"content_blocks", "content = '', display_order = ''"},
    {"providers",
     "provider_type = '', api_key = NULL, base_url = NULL, api_style = NULL, description = NULL, "
     "is_enabled = NULL"},
    {"models", "description = NULL, is_starred = NULL, is_deleted = 1"},
    {"model_parameter_presets",
     "description = NULL, temperature = NULL, max_tokens = NULL, top_p = NULL, "
     "frequency_penalty = NULL, presence_penalty = NULL, additional_params = NULL, "
     "is_system = NULL, is_default = NULL"},
    {"assistants",
     "name = '', role = NULL, description = NULL, system_prompt = '', user_prompt = NULL, "
     "avatar_type = NULL, avatar_bg = NULL, avatar_text = NULL, avatar_image_path = NULL, "
     "avatar_image_url = NULL, group_name = NULL, is_starred = NULL"},
    {"assistant_tools", ""},
    {"tools",
     "type = '', endpoint = NULL, config = NULL, description = NULL, is_enabled = NULL, "
     "auth_token = NULL"},
    {"prompts", "content = '', description = NULL, category = NULL, is_system = NULL, is_starred = NULL"},
    {"skills",
     "description = NULL, icon = NULL, required_tool_ids = NULL, allow_model_invocation = NULL, "
     "allow_user_invocation = NULL, content_hash = NULL, cached_instructions = NULL, "
     "is_enabled = NULL, files_manifest = NULL"},
    {"assistant_skills", ""},
};

constexpr std::string_view kChildTables[] = {
    "tool_calls",      "thinking_steps", "search_results",   "search_decisions",
    "code_executions", "content_blocks", "message_contexts", "message_attachments",
};

}  // namespace

std::optional<std::string_view> get_wipe_spec(std::string_view table) {
  for (const auto& [name, rule] : kWipeRules)
    if (name == table) return rule;
  return std::nullopt;
}

std::string build_soft_delete_sql(std::string_view table, std::string_view condition) {
  auto rule = get_wipe_spec(table);
  if (!rule) throw std::logic_error("no wipe spec for " + std::string(table));
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  if (!rule->empty()) {
    sql += *rule;
    sql += ", ";
  }
  sql += "deleted_at = ?1, updated_at = ?1 WHERE ";
  sql += condition;
  return sql;
}

void soft_delete_message_children(Connection& conn, std::string_view condition,
                                  const std::vector<std::string>& values) {
  const std::string now = qm::now_rfc3339();
  const std::string child_condition =
      "message_id IN (SELECT id FROM messages WHERE " + std::string(condition) + ")";
  Transaction tx(conn);
  for (auto table : kChildTables) {
    auto st = conn.prepare(build_soft_delete_sql(table, child_condition));
    st.bind(1, now);
    int i = 2;
    for (const auto& v : values) st.bind(i++, v);
    st.run();
  }
  tx.commit();
}

}  // namespace qm::db
