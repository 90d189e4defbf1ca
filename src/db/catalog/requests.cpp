/*
 * Turns the JSON of the IPC commands into typed request records. Each reader pulls its fields from
 * one Record: req for a field that must be there, opt for one that may be missing, tri where
 * absent and null differ, or_default where a missing value has a fixed meaning. Because a record
 * may also come as an array with fields by position, the order of the reads is part of the format,
 * and a read inserted in the middle shifts those after it. Values are not judged here: ranges,
 * empty strings and unknown ids pass through to the stores.
 */
#include "src/db/catalog/requests.h"

namespace qm::catalog {

using qm::json::Json;
using qm::json::Record;

CreateProviderRequest CreateProviderRequest::read_json(Record& r) {
  CreateProviderRequest x;
  x.name = r.req<std::string>("name");
  x.provider_type = r.req<std::string>("provider_type");
  // For save_provider_with_key, absent keeps the stored key, "" sets it to NULL and drops the
  // cached copy, and other text replaces it unless it is the mask of the current key.
  x.api_key = r.opt<std::string>("api_key");
  // An update writes these three as they come, so leaving one out sets its column to NULL instead
  // of keeping the old value.
  x.base_url = r.opt<std::string>("base_url");
  x.api_style = r.opt<std::string>("api_style");
  x.description = r.opt<std::string>("description");
  // The provider store takes none as true, on update as well as on create.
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
  // Reads from the same Record, so the sampling keys sit beside name rather than in an object of
  // their own.
  x.sampling = db::ModelParameterOverrides::read_json(r);
  x.additional_params = r.opt<Json>("additional_params");
  x.is_default = r.opt<bool>("is_default");
  return x;
}

UpdateModelParameterPresetRequest UpdateModelParameterPresetRequest::read_json(Record& r) {
  UpdateModelParameterPresetRequest x;
  x.name = r.opt<std::string>("name");
  // With tri, {} and {"description": null} give different records. The name and is_default use
  // opt, since a stored preset has no empty state for them to be cleared to.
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
  // The stored Assistant holds avatar_type as a plain string, so whoever builds the record must
  // replace a none; no default is chosen here.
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
  // A manifest entry without this key compares equal to one that says false.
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
  // Kept optional rather than defaulted, so the caller can still tell an unset flag from false.
  x.allow_model_invocation = r.opt<bool>("allow_model_invocation");
  x.allow_user_invocation = r.opt<bool>("allow_user_invocation");
  x.content_hash = r.opt<std::string>("content_hash");
  x.cached_instructions = r.opt<std::string>("cached_instructions");
  x.is_enabled = r.opt<bool>("is_enabled");
  // Each entry goes through SkillFile::read_json, and one bad entry fails the whole request.
  x.files_manifest = r.opt<std::vector<SkillFile>>("files_manifest");
  return x;
}

ResolvePermissionRequest ResolvePermissionRequest::read_json(Record& r) {
  ResolvePermissionRequest x;
  // The key is camel case, unlike the others in this code. Keys match exactly, so "request_id"
  // would be skipped as unknown and the read would throw for the missing field.
  x.request_id = r.req<std::string>("requestId");
  x.decision = r.req<std::string>("decision");
  // An answer that does not mention remember counts as not to be remembered.
  x.remember = r.or_default<bool>("remember", false);
  return x;
}

// Uses the same SkillFile reader as incoming requests, so a new required field there would make
// manifests already stored fail to read. "[]" gives an empty list, while empty text is not JSON
// and throws.
std::vector<SkillFile> read_skill_manifest_text(std::string_view text) {
  return qm::json::read_text<std::vector<SkillFile>>(text);
}

}  // namespace qm::catalog
