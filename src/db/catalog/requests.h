#pragma once
// Request records of the catalogue stores (and the answer to a permission card) that the IPC
// commands read from JSON, and their readers. Every reader takes a JSON value in object shape
// (keys matched exactly, unknown keys skipped, a doubled key refused) or array shape (fields by
// position), and yields the whole record or throws the JSON reader's error; a record is never
// half read. The conversation store keeps its own in src/db/conversations/requests.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"
#include "src/db/sqlite/request_fields.h"
#include "src/db/sqlite/sampling_values.h"

namespace qm::catalog {

using db::ThreeState;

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
  db::ModelParameterOverrides sampling;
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

// The stored form of a skill's manifest: one JSON array with nothing but white space after it.
std::vector<SkillFile> read_skill_manifest_text(std::string_view text);

}  // namespace qm::catalog
