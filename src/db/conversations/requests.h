#pragma once
// Request records of the conversation store that the IPC commands read from JSON, and their
// readers. Every reader takes a JSON value in object shape (keys matched exactly, unknown keys
// skipped, a doubled key refused) or array shape (fields by position), and yields the whole
// record or throws the JSON reader's error; a record is never half read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"
#include "src/db/sqlite/request_fields.h"
#include "src/db/sqlite/sampling_values.h"

namespace qm::db {

// How a conversation chooses a system or user prompt.
enum class PromptMode { None, Existing, Custom };
std::string_view to_text(PromptMode m);
// How tool calls of a conversation are gated.
enum class PermissionMode { Ask, Auto, Yolo };
std::string_view to_text(PermissionMode m);
std::optional<PermissionMode> parse_permission_mode(std::string_view text);  // exact, lowercase

struct CreateConversationRequest {
  static constexpr std::string_view json_name = "CreateConversationRequest";
  static CreateConversationRequest read_json(qm::json::Record& r);

  std::optional<std::string> id;
  std::string title;
};

struct CreateConversationParticipantRequest {
  static constexpr std::string_view json_name = "CreateConversationParticipantRequest";
  static CreateConversationParticipantRequest read_json(qm::json::Record& r);

  std::string conversation_id;
  std::string participant_type;
  std::optional<std::string> participant_id;
  std::optional<std::string> display_name;
};

struct CreateMessageRequest {
  static constexpr std::string_view json_name = "CreateMessageRequest";
  static CreateMessageRequest read_json(qm::json::Record& r);

  std::optional<std::string> conversation_id;
  std::optional<std::string> parent_id;
  std::string sender_type;
  std::optional<std::string> sender_id;
  std::string content;
  std::optional<std::int64_t> tokens;
};

// The same record as the sampling overrides of one message, the "parameterOverrides" argument
// of the chat commands: only its name differs, and with it the name in its reading errors
// ("struct ParameterOverrides"). It is read, then used as the record it is.
struct ParameterOverrides : ModelParameterOverrides {
  static constexpr std::string_view json_name = "ParameterOverrides";
  static ParameterOverrides read_json(qm::json::Record& r) { return {ModelParameterOverrides::read_json(r)}; }
};

struct UpdateConversationSettingsRequest {
  static constexpr std::string_view json_name = "UpdateConversationSettingsRequest";
  static UpdateConversationSettingsRequest read_json(qm::json::Record& r);

  std::optional<bool> use_provider_defaults;
  std::optional<bool> use_custom_parameters;
  std::optional<ModelParameterOverrides> parameter_overrides;
  ThreeState<std::int32_t> context_message_count;  // null clears
  ThreeState<std::string> selected_preset_id;  // null clears
  std::optional<PromptMode> system_prompt_mode;
  ThreeState<std::string> selected_system_prompt_id;  // null clears
  ThreeState<std::string> custom_system_prompt;  // null clears
  std::optional<PromptMode> user_prompt_mode;
  ThreeState<std::string> selected_user_prompt_id;  // null clears
  ThreeState<std::string> custom_user_prompt;  // null clears
  std::optional<std::vector<std::string>> enabled_mcp_server_ids;
  std::optional<std::vector<std::string>> enabled_skill_ids;
  ThreeState<std::string> working_directory;  // null empties the stored folder
  std::optional<PermissionMode> permission_mode;
};

struct FileAttachmentInput {
  static constexpr std::string_view json_name = "FileAttachmentInput";
  static FileAttachmentInput read_json(qm::json::Record& r);

  std::string name;
  std::string content;  // empty when not given
  std::optional<std::string> base64;
  std::string mime_type;  // "mimeType"
};

struct ImageAttachmentInput {
  static constexpr std::string_view json_name = "ImageAttachmentInput";
  static ImageAttachmentInput read_json(qm::json::Record& r);

  std::string name;
  std::string base64;
  std::string mime_type;  // "mimeType"
};

// The stored form of a conversation's overrides: one JSON value (object or array) with nothing
// but white space after it.
ModelParameterOverrides read_model_parameter_overrides_text(std::string_view text);

}  // namespace qm::db

// Enumerations read as their exact lowercase names, or as an object with exactly one key that
// names a variant and holds null.
template <>
struct qm::json::Read<qm::db::PromptMode> {
  static qm::db::PromptMode read(const Value& v);
};
template <>
struct qm::json::Read<qm::db::PermissionMode> {
  static qm::db::PermissionMode read(const Value& v);
};
