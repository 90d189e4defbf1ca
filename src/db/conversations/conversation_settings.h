#pragma once
// Per-conversation settings: one row of conversation_settings per conversation, with defaults
// computed on the fly while a conversation has no live row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/records.h"
#include "src/db/conversations/requests.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

struct ConversationSettings {
  std::string conversation_id;
  bool use_provider_defaults = true;
  bool use_custom_parameters = false;
  ModelParameterOverrides parameter_overrides;
  std::optional<std::int32_t> context_message_count;
  std::optional<std::string> selected_preset_id;
  PromptMode system_prompt_mode = PromptMode::None;
  std::optional<std::string> selected_system_prompt_id;
  std::optional<std::string> custom_system_prompt;
  PromptMode user_prompt_mode = PromptMode::None;
  std::optional<std::string> selected_user_prompt_id;
  std::optional<std::string> custom_user_prompt;
  std::vector<std::string> enabled_mcp_server_ids;
  std::vector<std::string> enabled_skill_ids;
  std::optional<std::string> working_directory;  // key left out of the JSON when absent
  PermissionMode permission_mode = PermissionMode::Ask;

  OrderedJson to_json() const;
  std::string debug_text() const;  // "ConversationSettings { conversation_id: ..., ... }"
};

// The setting default_permission_mode: "auto" and "yolo" exactly, anything else ask. A read
// failure is logged as a warning and gives ask. Never fails.
PermissionMode read_default_permission_mode(Connection& conn);

ConversationSettings load_conversation_settings(Connection& conn, const std::string& conversation_id);

// Merges the request into the current settings (defaults when there is no live row) and
// writes the whole row with one upsert that also revives a soft-deleted row; returns the
// settings as read back. Read, merge and write are one transaction, so saves running at the
// same time on other connections lose none of each other's fields.
ConversationSettings save_conversation_settings(Connection& conn, const std::string& conversation_id,
                                                const UpdateConversationSettingsRequest& req);

// The upsert of save_conversation_settings alone: `s` as the conversation's whole live row. For a
// caller that read the settings inside its own transaction and changed them there.
void write_conversation_settings(Connection& conn, const std::string& conversation_id, const ConversationSettings& s);

// The preset chosen for a conversation that uses neither provider defaults nor custom values.
std::optional<std::string> load_selected_preset_id(Connection& conn, const std::string& conversation_id);

ConversationSettings read_conversation_settings_row(const Row& row, PermissionMode default_mode);

std::vector<std::string> collect_preset_conversation_ids(const std::vector<Row>& rows);
std::vector<std::string> collect_prompt_conversation_ids(const std::vector<Row>& rows);
// The ids of the enabled live tools of type "mcp", then of type "builtin", each newest first:
// the tools a conversation uses while it follows the global choice.
std::vector<std::string> load_enabled_tool_ids(Connection& conn);

std::string prompt_mode_to_string(PromptMode mode);

// Stored form of the overrides: a compact JSON object of the present members only, in member
// order, floats in their shortest exact form (non-finite as null); "{}" when none is present.
std::string serialize_model_parameter_overrides(const ModelParameterOverrides& o);
// Reads the stored form; anything unreadable gives all members absent.
ModelParameterOverrides parse_model_parameter_overrides(const std::optional<std::string>& text);

}  // namespace qm::db
