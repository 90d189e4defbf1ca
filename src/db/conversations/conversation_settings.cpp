#include "src/db/conversations/conversation_settings.h"

#include <cmath>
#include <type_traits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/json/strict.h"
#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/conversations/common.h"
#include "src/db/sqlite/settings_rows.h"

namespace qm::db {
namespace {

constexpr const char* kSettingsColumns =
    "conversation_id, use_provider_defaults, use_custom_parameters, parameter_overrides, "
    "context_message_count, selected_preset_id, system_prompt_mode, selected_system_prompt_id, "
    "custom_system_prompt, user_prompt_mode, selected_user_prompt_id, custom_user_prompt, "
    "enabled_mcp_server_ids, enabled_skill_ids, working_directory, permission_mode";

PromptMode stored_prompt_mode(const std::string& text) {
  if (text == "existing") return PromptMode::Existing;
  if (text == "custom") return PromptMode::Custom;
  return PromptMode::None;
}

std::vector<std::string> parse_id_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  try {
    auto j = qm::json::parse_strict(*text);
    if (!j.is_array()) return {};
    for (const auto& v : j) {
      if (!v.is_string()) return {};
      out.push_back(v.get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

std::string id_list_text(const std::vector<std::string>& ids) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& id : ids) j.push_back(id);
  return j.dump();
}

std::string debug_opt_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", nlohmann::json(*v).dump()) : "None";
}
template <class T>
std::string debug_opt_num(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (std::is_floating_point_v<T>) return "Some(" + qm::json::format_float(*v) + ")";
  return fmt::format("Some({})", *v);
}
std::string debug_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + nlohmann::json(v[i]).dump();
  return out + "]";
}
const char* debug_mode(PromptMode m) {
  return m == PromptMode::Existing ? "Existing" : m == PromptMode::Custom ? "Custom" : "None";
}
const char* debug_mode(PermissionMode m) {
  return m == PermissionMode::Auto ? "Auto" : m == PermissionMode::Yolo ? "Yolo" : "Ask";
}

// Ids of the live skills that are enabled (a NULL flag counts as enabled), ordered by source,
// then name.
std::vector<std::string> enabled_skill_ids(Connection& conn) {
  std::vector<std::string> out;
  for (const Row& r : conn.query(
           "SELECT id, is_enabled FROM skills WHERE skills.deleted_at IS NULL "
           "ORDER BY source ASC, name ASC")) {
    auto enabled = r.get<std::optional<bool>>("is_enabled");
    if (enabled.value_or(true)) out.push_back(r.get<std::string>("id"));
  }
  return out;
}

}  // namespace

std::string prompt_mode_to_string(PromptMode mode) { return std::string(to_text(mode)); }

std::string serialize_model_parameter_overrides(const ModelParameterOverrides& o) {
  std::string out = "{";
  auto add_float = [&](const char* key, const std::optional<double>& v) {
    if (!v) return;
    if (out.size() > 1) out += ',';
    out += fmt::format("\"{}\":", key);
    out += std::isfinite(*v) ? qm::json::format_float(*v) : "null";
  };
  add_float("temperature", o.temperature);
  if (o.max_tokens) {
    if (out.size() > 1) out += ',';
    out += fmt::format("\"max_tokens\":{}", *o.max_tokens);
  }
  add_float("top_p", o.top_p);
  add_float("frequency_penalty", o.frequency_penalty);
  add_float("presence_penalty", o.presence_penalty);
  return out + "}";
}

ModelParameterOverrides parse_model_parameter_overrides(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    auto j = qm::json::parse_strict(*text);
    if (!j.is_object()) return {};
    ModelParameterOverrides o;
    auto read_float = [&](const char* key, std::optional<double>& dst) {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) return true;
      if (!it->is_number()) return false;
      dst = it->get<double>();
      return true;
    };
    bool ok = read_float("temperature", o.temperature);
    if (auto it = j.find("max_tokens"); ok && it != j.end() && !it->is_null()) {
      if (it->is_number_integer() &&
          !(it->is_number_unsigned() &&
            it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        o.max_tokens = it->get<std::int64_t>();
      else
        ok = false;
    }
    ok = ok && read_float("top_p", o.top_p) && read_float("frequency_penalty", o.frequency_penalty) &&
         read_float("presence_penalty", o.presence_penalty);
    return ok ? o : ModelParameterOverrides{};
  } catch (const std::exception&) {
    return {};
  }
}

OrderedJson ConversationSettings::to_json() const {
  OrderedJson overrides = OrderedJson::object();
  auto put = [&](const char* key, const std::optional<double>& v) {
    if (!v) return;
    overrides[key] = std::isfinite(*v) ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  put("temperature", parameter_overrides.temperature);
  if (parameter_overrides.max_tokens) overrides["max_tokens"] = *parameter_overrides.max_tokens;
  put("top_p", parameter_overrides.top_p);
  put("frequency_penalty", parameter_overrides.frequency_penalty);
  put("presence_penalty", parameter_overrides.presence_penalty);

  OrderedJson j = OrderedJson::object();
  j["conversation_id"] = conversation_id;
  j["use_provider_defaults"] = use_provider_defaults;
  j["use_custom_parameters"] = use_custom_parameters;
  j["parameter_overrides"] = overrides;
  j["context_message_count"] = json::or_null(context_message_count);
  j["selected_preset_id"] = json::or_null(selected_preset_id);
  j["system_prompt_mode"] = prompt_mode_to_string(system_prompt_mode);
  j["selected_system_prompt_id"] = json::or_null(selected_system_prompt_id);
  j["custom_system_prompt"] = json::or_null(custom_system_prompt);
  j["user_prompt_mode"] = prompt_mode_to_string(user_prompt_mode);
  j["selected_user_prompt_id"] = json::or_null(selected_user_prompt_id);
  j["custom_user_prompt"] = json::or_null(custom_user_prompt);
  j["enabled_mcp_server_ids"] = enabled_mcp_server_ids;
  j["enabled_skill_ids"] = enabled_skill_ids;
  if (working_directory) j["working_directory"] = *working_directory;
  j["permission_mode"] = std::string(to_text(permission_mode));
  return j;
}

std::string ConversationSettings::debug_text() const {
  const auto& o = parameter_overrides;
  return fmt::format(
      "ConversationSettings {{ conversation_id: {}, use_provider_defaults: {}, "
      "use_custom_parameters: {}, parameter_overrides: ModelParameterOverrides {{ temperature: {}, "
      "max_tokens: {}, top_p: {}, frequency_penalty: {}, presence_penalty: {} }}, "
      "context_message_count: {}, selected_preset_id: {}, system_prompt_mode: {}, "
      "selected_system_prompt_id: {}, custom_system_prompt: {}, user_prompt_mode: {}, "
      "selected_user_prompt_id: {}, custom_user_prompt: {}, enabled_mcp_server_ids: {}, "
      "enabled_skill_ids: {}, working_directory: {}, permission_mode: {} }}",
      nlohmann::json(conversation_id).dump(), use_provider_defaults, use_custom_parameters,
      debug_opt_num(o.temperature), debug_opt_num(o.max_tokens), debug_opt_num(o.top_p),
      debug_opt_num(o.frequency_penalty), debug_opt_num(o.presence_penalty),
      debug_opt_num(context_message_count), debug_opt_text(selected_preset_id),
      debug_mode(system_prompt_mode), debug_opt_text(selected_system_prompt_id),
      debug_opt_text(custom_system_prompt), debug_mode(user_prompt_mode),
      debug_opt_text(selected_user_prompt_id), debug_opt_text(custom_user_prompt),
      debug_list(enabled_mcp_server_ids), debug_list(enabled_skill_ids),
      debug_opt_text(working_directory), debug_mode(permission_mode));
}

PermissionMode read_default_permission_mode(Connection& conn) {
  std::optional<std::string> value;
  try {
    value = read_setting_row(conn, "default_permission_mode");
  } catch (const std::exception& e) {
    qm::log::warn(kSettingsLogTarget, "default_permission_mode unreadable: {}", e.what());
    return PermissionMode::Ask;
  }
  if (!value) return PermissionMode::Ask;
  if (*value == "auto") return PermissionMode::Auto;
  if (*value == "yolo") return PermissionMode::Yolo;
  return PermissionMode::Ask;
}

ConversationSettings read_conversation_settings_row(const Row& r, PermissionMode default_mode) {
  ConversationSettings s;
  s.conversation_id = r.get<std::string>("conversation_id");
  s.use_provider_defaults = r.get<bool>("use_provider_defaults");
  s.use_custom_parameters = r.get<bool>("use_custom_parameters");
  s.parameter_overrides =
      parse_model_parameter_overrides(r.get<std::optional<std::string>>("parameter_overrides"));
  s.context_message_count = r.get<std::optional<std::int32_t>>("context_message_count");
  s.selected_preset_id = r.get<std::optional<std::string>>("selected_preset_id");
  s.system_prompt_mode = stored_prompt_mode(r.get<std::string>("system_prompt_mode"));
  s.selected_system_prompt_id = r.get<std::optional<std::string>>("selected_system_prompt_id");
  s.custom_system_prompt = r.get<std::optional<std::string>>("custom_system_prompt");
  s.user_prompt_mode = stored_prompt_mode(r.get<std::string>("user_prompt_mode"));
  s.selected_user_prompt_id = r.get<std::optional<std::string>>("selected_user_prompt_id");
  s.custom_user_prompt = r.get<std::optional<std::string>>("custom_user_prompt");
  s.enabled_mcp_server_ids = parse_id_list(r.get<std::optional<std::string>>("enabled_mcp_server_ids"));
  s.enabled_skill_ids = parse_id_list(r.get<std::optional<std::string>>("enabled_skill_ids"));
  s.working_directory = r.get<std::optional<std::string>>("working_directory");
  auto mode = r.get<std::optional<std::string>>("permission_mode");
  auto parsed = mode ? parse_permission_mode(*mode) : std::nullopt;
  s.permission_mode = parsed.value_or(default_mode);
  return s;
}

std::vector<std::string> load_enabled_tool_ids(Connection& conn) {
  std::vector<std::string> ids;
  for (const char* type : {"mcp", "builtin"}) {
    for (const Row& r : conn.query("SELECT id FROM tools WHERE type = ? AND is_enabled = 1 AND "
                                   "deleted_at IS NULL ORDER BY created_at DESC",
                                   type))
      ids.push_back(r.get<std::string>("id"));
  }
  return ids;
}

ConversationSettings load_conversation_settings(Connection& conn, const std::string& conversation_id) {
  auto row = conn.query_opt(std::string("SELECT ") + kSettingsColumns +
                                " FROM conversation_settings WHERE conversation_id = ? AND "
                                "deleted_at IS NULL",
                            conversation_id);
  PermissionMode default_mode = read_default_permission_mode(conn);
  if (row) return read_conversation_settings_row(*row, default_mode);

  ConversationSettings s;
  s.conversation_id = conversation_id;
  s.enabled_mcp_server_ids = load_enabled_tool_ids(conn);
  s.enabled_skill_ids = enabled_skill_ids(conn);
  s.permission_mode = default_mode;
  return s;
}

ConversationSettings save_conversation_settings(Connection& conn, const std::string& conversation_id,
                                                const UpdateConversationSettingsRequest& req) {
  // Read, merge and write under the write lock: two saves of different fields cannot both
  // read the old row and have the later write drop the earlier one's field.
  Transaction tx(conn);
  ConversationSettings s = load_conversation_settings(conn, conversation_id);
  if (req.use_provider_defaults) s.use_provider_defaults = *req.use_provider_defaults;
  if (req.use_custom_parameters) s.use_custom_parameters = *req.use_custom_parameters;
  if (req.parameter_overrides) s.parameter_overrides = *req.parameter_overrides;
  if (req.context_message_count) s.context_message_count = *req.context_message_count;  // null clears
  if (req.selected_preset_id) s.selected_preset_id = *req.selected_preset_id;  // null clears
  if (req.system_prompt_mode) s.system_prompt_mode = *req.system_prompt_mode;
  if (req.selected_system_prompt_id) s.selected_system_prompt_id = *req.selected_system_prompt_id;  // null clears
  if (req.custom_system_prompt) s.custom_system_prompt = *req.custom_system_prompt;  // null clears
  if (req.user_prompt_mode) s.user_prompt_mode = *req.user_prompt_mode;
  if (req.selected_user_prompt_id) s.selected_user_prompt_id = *req.selected_user_prompt_id;  // null clears
  if (req.custom_user_prompt) s.custom_user_prompt = *req.custom_user_prompt;  // null clears
  if (req.enabled_mcp_server_ids) s.enabled_mcp_server_ids = *req.enabled_mcp_server_ids;
  if (req.enabled_skill_ids) s.enabled_skill_ids = *req.enabled_skill_ids;
  if (req.working_directory) s.working_directory = *req.working_directory;  // null clears
  if (req.permission_mode) s.permission_mode = *req.permission_mode;
  write_conversation_settings(conn, conversation_id, s);
  ConversationSettings saved = load_conversation_settings(conn, conversation_id);
  tx.commit();
  return saved;
}

void write_conversation_settings(Connection& conn, const std::string& conversation_id, const ConversationSettings& s) {
  conn.execute(
      std::string("INSERT INTO conversation_settings (") + kSettingsColumns +
          ", updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
          "ON CONFLICT(conversation_id) DO UPDATE SET\n"
          "  deleted_at = NULL,\n"
          "  use_provider_defaults = excluded.use_provider_defaults,\n"
          "  use_custom_parameters = excluded.use_custom_parameters,\n"
          "  parameter_overrides = excluded.parameter_overrides,\n"
          "  context_message_count = excluded.context_message_count,\n"
          "  selected_preset_id = excluded.selected_preset_id,\n"
          "  system_prompt_mode = excluded.system_prompt_mode,\n"
          "  selected_system_prompt_id = excluded.selected_system_prompt_id,\n"
          "  custom_system_prompt = excluded.custom_system_prompt,\n"
          "  user_prompt_mode = excluded.user_prompt_mode,\n"
          "  selected_user_prompt_id = excluded.selected_user_prompt_id,\n"
          "  custom_user_prompt = excluded.custom_user_prompt,\n"
          "  enabled_mcp_server_ids = excluded.enabled_mcp_server_ids,\n"
          "  enabled_skill_ids = excluded.enabled_skill_ids,\n"
          "  working_directory = excluded.working_directory,\n"
          "  permission_mode = excluded.permission_mode,\n"
          "  updated_at = excluded.updated_at",
      conversation_id, s.use_provider_defaults ? 1 : 0, s.use_custom_parameters ? 1 : 0,
      serialize_model_parameter_overrides(s.parameter_overrides), s.context_message_count,
      s.selected_preset_id, prompt_mode_to_string(s.system_prompt_mode),
      s.selected_system_prompt_id, s.custom_system_prompt,
      prompt_mode_to_string(s.user_prompt_mode), s.selected_user_prompt_id, s.custom_user_prompt,
      id_list_text(s.enabled_mcp_server_ids), id_list_text(s.enabled_skill_ids),
      s.working_directory, std::string(to_text(s.permission_mode)), qm::now_rfc3339());
}

std::optional<std::string> load_selected_preset_id(Connection& conn, const std::string& conversation_id) {
  auto row = conn.query_opt(
      "SELECT selected_preset_id FROM conversation_settings\n"
      "             WHERE conversation_id = ? AND deleted_at IS NULL\n"
      "               AND use_provider_defaults = 0 AND use_custom_parameters = 0",
      conversation_id);
  if (!row) return std::nullopt;
  return row->get<std::optional<std::string>>("selected_preset_id");
}

std::vector<std::string> collect_preset_conversation_ids(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.get<std::string>("id"));
  return out;
}

std::vector<std::string> collect_prompt_conversation_ids(const std::vector<Row>& rows) {
  return collect_preset_conversation_ids(rows);
}

}  // namespace qm::db
