#include "src/db/catalog/requests.h"

namespace qm::catalog {

using qm::json::Json;
using qm::json::Record;

namespace {

// Lists that may end early in the array shape: a missing trailing element counts as none.
template <class T>
std::optional<T> opt_tail(Record& r, std::string_view key) {
  return r.or_default<std::optional<T>>(key, std::nullopt);
}

}  // namespace

std::string_view to_text(PromptMode m) {
  switch (m) {
    case PromptMode::None: return "none";
    case PromptMode::Existing: return "existing";
    case PromptMode::Custom: return "custom";
  }
  return "none";
}

std::string_view to_text(PermissionMode m) {
  switch (m) {
    case PermissionMode::Ask: return "ask";
    case PermissionMode::Auto: return "auto";
    case PermissionMode::Yolo: return "yolo";
  }
  return "ask";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  if (text == "ask") return PermissionMode::Ask;
  if (text == "auto") return PermissionMode::Auto;
  if (text == "yolo") return PermissionMode::Yolo;
  return std::nullopt;
}

CreateConversationRequest CreateConversationRequest::read_json(Record& r) {
  CreateConversationRequest x;
  x.id = opt_tail<std::string>(r, "id");
  x.title = r.req<std::string>("title");
  return x;
}

CreateConversationParticipantRequest CreateConversationParticipantRequest::read_json(Record& r) {
  CreateConversationParticipantRequest x;
  x.conversation_id = r.req<std::string>("conversation_id");
  x.participant_type = r.req<std::string>("participant_type");
  x.participant_id = r.opt<std::string>("participant_id");
  x.display_name = r.opt<std::string>("display_name");
  return x;
}

CreateMessageRequest CreateMessageRequest::read_json(Record& r) {
  CreateMessageRequest x;
  x.conversation_id = r.opt<std::string>("conversation_id");
  x.parent_id = r.opt<std::string>("parent_id");
  x.sender_type = r.req<std::string>("sender_type");
  x.sender_id = r.opt<std::string>("sender_id");
  x.content = r.req<std::string>("content");
  x.tokens = r.opt<std::int64_t>("tokens");
  return x;
}

namespace {
template <class O>
O read_overrides(Record& r) {
  O x;
  x.temperature = r.opt<double>("temperature");
  x.max_tokens = r.opt<std::int64_t>("max_tokens");
  x.top_p = r.opt<double>("top_p");
  x.frequency_penalty = r.opt<double>("frequency_penalty");
  x.presence_penalty = r.opt<double>("presence_penalty");
  return x;
}
}  // namespace

ModelParameterOverrides ModelParameterOverrides::read_json(Record& r) {
  return read_overrides<ModelParameterOverrides>(r);
}

ParameterOverrides ParameterOverrides::read_json(Record& r) {
  return read_overrides<ParameterOverrides>(r);
}

UpdateConversationSettingsRequest UpdateConversationSettingsRequest::read_json(Record& r) {
  UpdateConversationSettingsRequest x;
  x.use_provider_defaults = r.opt<bool>("use_provider_defaults");
  x.use_custom_parameters = r.opt<bool>("use_custom_parameters");
  x.parameter_overrides = r.opt<ModelParameterOverrides>("parameter_overrides");
  x.context_message_count = r.tri<std::int32_t>("context_message_count");
  x.selected_preset_id = r.tri<std::string>("selected_preset_id");
  x.system_prompt_mode = r.opt<PromptMode>("system_prompt_mode");
  x.selected_system_prompt_id = r.tri<std::string>("selected_system_prompt_id");
  x.custom_system_prompt = r.tri<std::string>("custom_system_prompt");
  x.user_prompt_mode = r.opt<PromptMode>("user_prompt_mode");
  x.selected_user_prompt_id = r.tri<std::string>("selected_user_prompt_id");
  x.custom_user_prompt = r.tri<std::string>("custom_user_prompt");
  x.enabled_mcp_server_ids = r.opt<std::vector<std::string>>("enabled_mcp_server_ids");
  x.enabled_skill_ids = r.opt<std::vector<std::string>>("enabled_skill_ids");
  x.working_directory = r.tri<std::string>("working_directory");
  x.permission_mode = r.opt<PermissionMode>("permission_mode");
  return x;
}

FileAttachmentInput FileAttachmentInput::read_json(Record& r) {
  FileAttachmentInput x;
  x.name = r.req<std::string>("name");
  x.content = r.or_default<std::string>("content", "");
  x.base64 = opt_tail<std::string>(r, "base64");
  x.mime_type = r.req<std::string>("mimeType");
  return x;
}

ImageAttachmentInput ImageAttachmentInput::read_json(Record& r) {
  ImageAttachmentInput x;
  x.name = r.req<std::string>("name");
  x.base64 = r.req<std::string>("base64");
  x.mime_type = r.req<std::string>("mimeType");
  return x;
}

CreateProviderRequest CreateProviderRequest::read_json(Record& r) {
  CreateProviderRequest x;
  x.name = r.req<std::string>("name");
  x.provider_type = r.req<std::string>("provider_type");
  x.api_key = r.opt<std::string>("api_key");
  x.base_url = r.opt<std::string>("base_url");
  x.api_style = r.opt<std::string>("api_style");
  x.description = r.opt<std::string>("description");
  x.is_enabled = r.opt<bool>("is_enabled");
  return x;
}

CreateModelRequest CreateModelRequest::read_json(Record& r) {
  CreateModelRequest x;
  x.name = r.req<std::string>("name");
  x.provider_id = r.req<std::string>("provider_id");
  x.model_id = r.req<std::string>("model_id");
  x.description = r.opt<std::string>("description");
  x.is_starred = r.opt<bool>("is_starred");
  return x;
}

CreateModelParameterPresetRequest CreateModelParameterPresetRequest::read_json(Record& r) {
  CreateModelParameterPresetRequest x;
  x.name = r.req<std::string>("name");
  x.description = r.opt<std::string>("description");
  x.temperature = r.opt<double>("temperature");
  x.max_tokens = r.opt<std::int64_t>("max_tokens");
  x.top_p = r.opt<double>("top_p");
  x.frequency_penalty = r.opt<double>("frequency_penalty");
  x.presence_penalty = r.opt<double>("presence_penalty");
  x.additional_params = r.opt<Json>("additional_params");
  x.is_default = r.opt<bool>("is_default");
  return x;
}

UpdateModelParameterPresetRequest UpdateModelParameterPresetRequest::read_json(Record& r) {
  UpdateModelParameterPresetRequest x;
  x.name = r.opt<std::string>("name");
  x.description = r.tri<std::string>("description");
  x.temperature = r.tri<double>("temperature");
  x.max_tokens = r.tri<std::int64_t>("max_tokens");
  x.top_p = r.tri<double>("top_p");
  x.frequency_penalty = r.tri<double>("frequency_penalty");
  x.presence_penalty = r.tri<double>("presence_penalty");
  x.additional_params = r.tri<Json>("additional_params");
  x.is_default = r.opt<bool>("is_default");
  return x;
}

CreateAssistantRequest CreateAssistantRequest::read_json(Record& r) {
  CreateAssistantRequest x;
  x.name = r.req<std::string>("name");
  x.role = r.opt<std::string>("role");
  x.description = r.opt<std::string>("description");
  x.system_prompt = r.req<std::string>("system_prompt");
  x.user_prompt = r.opt<std::string>("user_prompt");
  x.model_id = r.req<std::string>("model_id");
  x.model_parameter_preset_id = r.opt<std::string>("model_parameter_preset_id");
  x.tool_ids = r.opt<std::vector<std::string>>("tool_ids");
  x.skill_ids = r.opt<std::vector<std::string>>("skill_ids");
  x.avatar_type = r.opt<std::string>("avatar_type");
  x.avatar_bg = r.opt<std::string>("avatar_bg");
  x.avatar_text = r.opt<std::string>("avatar_text");
  x.avatar_image_path = r.opt<std::string>("avatar_image_path");
  x.avatar_image_url = r.opt<std::string>("avatar_image_url");
  x.group_name = r.opt<std::string>("group_name");
  x.is_starred = r.opt<bool>("is_starred");
  return x;
}

CreatePromptRequest CreatePromptRequest::read_json(Record& r) {
  CreatePromptRequest x;
  x.name = r.req<std::string>("name");
  x.content = r.req<std::string>("content");
  x.description = r.opt<std::string>("description");
  x.category = r.opt<std::string>("category");
  x.is_system = r.opt<bool>("is_system");
  return x;
}

CreateUserRequest CreateUserRequest::read_json(Record& r) {
  CreateUserRequest x;
  x.username = r.req<std::string>("username");
  x.display_name = r.req<std::string>("display_name");
  x.email = r.opt<std::string>("email");
  x.avatar_type = r.opt<std::string>("avatar_type");
  x.avatar_bg = r.opt<std::string>("avatar_bg");
  x.avatar_text = r.opt<std::string>("avatar_text");
  x.avatar_image_path = r.opt<std::string>("avatar_image_path");
  x.avatar_image_url = r.opt<std::string>("avatar_image_url");
  x.is_self = r.opt<bool>("is_self");
  return x;
}

CreateTranslationHistoryRequest CreateTranslationHistoryRequest::read_json(Record& r) {
  CreateTranslationHistoryRequest x;
  x.source_text = r.req<std::string>("source_text");
  x.translated_text = r.req<std::string>("translated_text");
  x.source_language = r.req<std::string>("source_language");
  x.target_language = r.req<std::string>("target_language");
  x.model_id = r.opt<std::string>("model_id");
  return x;
}

SkillFile SkillFile::read_json(Record& r) {
  SkillFile x;
  x.path = r.req<std::string>("path");
  x.hash = r.req<std::string>("hash");
  x.size = r.req<std::uint64_t>("size");
  x.executable = r.or_default<bool>("executable", false);
  return x;
}

CreateSkillRequest CreateSkillRequest::read_json(Record& r) {
  CreateSkillRequest x;
  x.name = r.req<std::string>("name");
  x.description = r.opt<std::string>("description");
  x.source = r.req<std::string>("source");
  x.path = r.req<std::string>("path");
  x.icon = r.opt<std::string>("icon");
  x.required_tool_ids = r.opt<std::vector<std::string>>("required_tool_ids");
  x.allow_model_invocation = r.opt<bool>("allow_model_invocation");
  x.allow_user_invocation = r.opt<bool>("allow_user_invocation");
  x.content_hash = r.opt<std::string>("content_hash");
  x.cached_instructions = r.opt<std::string>("cached_instructions");
  x.is_enabled = r.opt<bool>("is_enabled");
  x.files_manifest = opt_tail<std::vector<SkillFile>>(r, "files_manifest");
  return x;
}

ResolvePermissionRequest ResolvePermissionRequest::read_json(Record& r) {
  ResolvePermissionRequest x;
  x.request_id = r.req<std::string>("requestId");
  x.decision = r.req<std::string>("decision");
  x.remember = r.or_default<bool>("remember", false);
  return x;
}

ModelParameterOverrides read_model_parameter_overrides_text(std::string_view text) {
  return qm::json::read_text<ModelParameterOverrides>(text);
}

std::vector<SkillFile> read_skill_manifest_text(std::string_view text) {
  return qm::json::read_text<std::vector<SkillFile>>(text);
}

}  // namespace qm::catalog

namespace {

// A unit enumeration: its name as a string, or a map with that one name as key and null.
template <class E>
E read_unit_enum(const qm::json::Value& v, std::string_view enum_name,
                 std::initializer_list<std::string_view> names) {
  const auto& j = v.json();
  if (j.is_string()) return static_cast<E>(qm::json::read_variant(v, names));
  if (j.is_object() && j.size() == 1) {
    qm::json::Json key = j.begin().key();
    auto index = qm::json::read_variant(qm::json::Value(key), names);
    if (!j.begin().value().is_null()) qm::json::Value(j.begin().value()).fail_type("unit variant");
    return static_cast<E>(index);
  }
  v.fail_type(std::string("enum ") + std::string(enum_name));
}

}  // namespace

// The prompt modes keep their own wording for a wrong kind of value and for a map that does
// not hold exactly one name.
qm::catalog::PromptMode qm::json::Read<qm::catalog::PromptMode>::read(const Value& v) {
  const auto& j = v.json();
  if (j.is_object() && j.size() != 1) v.fail_value("map", "map with a single key");
  if (!j.is_string() && !j.is_object()) v.fail_type("string or map");
  return read_unit_enum<qm::catalog::PromptMode>(v, "PromptMode", {"none", "existing", "custom"});
}

qm::catalog::PermissionMode qm::json::Read<qm::catalog::PermissionMode>::read(const Value& v) {
  return read_unit_enum<qm::catalog::PermissionMode>(v, "PermissionMode", {"ask", "auto", "yolo"});
}
