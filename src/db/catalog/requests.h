#pragma once
// Request records that the IPC commands read from JSON, and their readers. Every reader takes
// a JSON value in object shape (keys matched exactly, unknown keys skipped, a doubled key
// refused) or array shape (fields by position), and yields the whole record or throws the
// JSON reader's error; a record is never half read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"

namespace qm::catalog {

// A field that tells "not given" (nullopt) from "given as null" (an empty inner optional)
// from a value.
template <class T>
using ThreeState = qm::json::Tri<T>;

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

struct ModelParameterOverrides {
  static constexpr std::string_view json_name = "ModelParameterOverrides";
  static ModelParameterOverrides read_json(qm::json::Record& r);

  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  bool operator==(const ModelParameterOverrides&) const = default;
};

// The override set of one message; the same fields as ModelParameterOverrides, a separate type.
struct ParameterOverrides {
  static constexpr std::string_view json_name = "ParameterOverrides";
  static ParameterOverrides read_json(qm::json::Record& r);

  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  bool operator==(const ParameterOverrides&) const = default;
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

struct CreateProviderRequest {
  static constexpr std::string_view json_name = "CreateProviderRequest";
  static CreateProviderRequest read_json(qm::json::Record& r);

  std::string name;
  std::string provider_type;
  std::optional<std::string> api_key;  // absent, empty and non-empty are three cases
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> description;
  std::optional<bool> is_enabled;
};

struct CreateModelRequest {
  static constexpr std::string_view json_name = "CreateModelRequest";
  static CreateModelRequest read_json(qm::json::Record& r);

  std::string name;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> description;
  std::optional<bool> is_starred;
};

struct CreateModelParameterPresetRequest {
  static constexpr std::string_view json_name = "CreateModelParameterPresetRequest";
  static CreateModelParameterPresetRequest read_json(qm::json::Record& r);

  std::string name;
  std::optional<std::string> description;
  std::optional<double> temperature;
  std::optional<std::int64_t> max_tokens;
  std::optional<double> top_p;
  std::optional<double> frequency_penalty;
  std::optional<double> presence_penalty;
  std::optional<qm::json::Json> additional_params;  // JSON null reads as none
  std::optional<bool> is_default;
};

struct UpdateModelParameterPresetRequest {
  static constexpr std::string_view json_name = "UpdateModelParameterPresetRequest";
  static UpdateModelParameterPresetRequest read_json(qm::json::Record& r);

  std::optional<std::string> name;
  ThreeState<std::string> description;
  ThreeState<double> temperature;
  ThreeState<std::int64_t> max_tokens;
  ThreeState<double> top_p;
  ThreeState<double> frequency_penalty;
  ThreeState<double> presence_penalty;
  ThreeState<qm::json::Json> additional_params;
  std::optional<bool> is_default;
};

struct CreateAssistantRequest {
  static constexpr std::string_view json_name = "CreateAssistantRequest";
  static CreateAssistantRequest read_json(qm::json::Record& r);

  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::string system_prompt;
  std::optional<std::string> user_prompt;
  std::string model_id;
  std::optional<std::string> model_parameter_preset_id;
  std::optional<std::vector<std::string>> tool_ids;   // none keeps the links; [] clears them
  std::optional<std::vector<std::string>> skill_ids;
  std::optional<std::string> avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<std::string> group_name;
  std::optional<bool> is_starred;
};

struct CreatePromptRequest {
  static constexpr std::string_view json_name = "CreatePromptRequest";
  static CreatePromptRequest read_json(qm::json::Record& r);

  std::string name;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<bool> is_system;
};

struct CreateUserRequest {
  static constexpr std::string_view json_name = "CreateUserRequest";
  static CreateUserRequest read_json(qm::json::Record& r);

  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  std::optional<std::string> avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<bool> is_self;
};

struct CreateTranslationHistoryRequest {
  static constexpr std::string_view json_name = "CreateTranslationHistoryRequest";
  static CreateTranslationHistoryRequest read_json(qm::json::Record& r);

  std::string source_text;
  std::string translated_text;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> model_id;
};

struct SkillFile {
  static constexpr std::string_view json_name = "SkillFile";
  static SkillFile read_json(qm::json::Record& r);

  std::string path;
  std::string hash;
  std::uint64_t size = 0;
  bool executable = false;
  bool operator==(const SkillFile&) const = default;
};

struct CreateSkillRequest {
  static constexpr std::string_view json_name = "CreateSkillRequest";
  static CreateSkillRequest read_json(qm::json::Record& r);

  std::string name;
  std::optional<std::string> description;
  std::string source;
  std::string path;
  std::optional<std::string> icon;
  std::optional<std::vector<std::string>> required_tool_ids;
  std::optional<bool> allow_model_invocation;
  std::optional<bool> allow_user_invocation;
  std::optional<std::string> content_hash;
  std::optional<std::string> cached_instructions;
  std::optional<bool> is_enabled;
  std::optional<std::vector<SkillFile>> files_manifest;
};

struct ResolvePermissionRequest {
  static constexpr std::string_view json_name = "ResolvePermissionRequest";
  static ResolvePermissionRequest read_json(qm::json::Record& r);

  std::string request_id;  // "requestId"
  std::string decision;
  bool remember = false;
};

// The two stored forms: one JSON value (object or array) with nothing but white space after it.
ModelParameterOverrides read_model_parameter_overrides_text(std::string_view text);
std::vector<SkillFile> read_skill_manifest_text(std::string_view text);

}  // namespace qm::catalog

// Enumerations read as their exact lowercase names, or as an object with exactly one key that
// names a variant and holds null.
template <>
struct qm::json::Read<qm::catalog::PromptMode> {
  static qm::catalog::PromptMode read(const Value& v);
};
template <>
struct qm::json::Read<qm::catalog::PermissionMode> {
  static qm::catalog::PermissionMode read(const Value& v);
};
