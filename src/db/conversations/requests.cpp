/*
 * Builds request records from JSON and maps the two mode enumerations to and from their names. A
 * read_json() pulls its fields one after another from the Record it is handed and returns the
 * filled struct; an error thrown by a field leaves the caller with no record. Because the array
 * shape assigns fields by position, the order of these calls is part of the input format and must
 * not change. The Read specialisations at the end serve the fields typed as PromptMode or
 * PermissionMode.
 */
#include "src/db/conversations/requests.h"

namespace qm::db {

using qm::json::Record;

std::string_view to_text(PromptMode m) {
  switch (m) {
    case PromptMode::None: return "none";
    case PromptMode::Existing: return "existing";
    case PromptMode::Custom: return "custom";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast; it then counts as
  // none. The views returned point at literals and never expire.
  return "none";
}

std::string_view to_text(PermissionMode m) {
  switch (m) {
    case PermissionMode::Ask: return "ask";
    case PermissionMode::Auto: return "auto";
    case PermissionMode::Yolo: return "yolo";
  }
  // A value outside the enumeration falls back to ask, not to one of the other two modes.
  return "ask";
}

// The inverse of to_text() for the three names. Unlike to_text() it has no fallback: "Ask" or an
// empty text gives nullopt, and the caller decides what that means.
std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  if (text == "ask") return PermissionMode::Ask;
  if (text == "auto") return PermissionMode::Auto;
  if (text == "yolo") return PermissionMode::Yolo;
  return std::nullopt;
}

CreateConversationRequest CreateConversationRequest::read_json(Record& r) {
  CreateConversationRequest x;
  x.id = read_optional_tail<std::string>(r, "id");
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

// In array shape sender_type is the third element and content the fifth, so the optional fields
// before them still need a place, as in [null, null, "a", null, "b", 7], which gives tokens 7.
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

UpdateConversationSettingsRequest UpdateConversationSettingsRequest::read_json(Record& r) {
  UpdateConversationSettingsRequest x;
  x.use_provider_defaults = r.opt<bool>("use_provider_defaults");
  x.use_custom_parameters = r.opt<bool>("use_custom_parameters");
  x.parameter_overrides = r.opt<ModelParameterOverrides>("parameter_overrides");
  // Fields read with tri keep a missing key apart from an explicit null, which is what lets null
  // clear a setting. Reading one with opt instead would lose that difference.
  x.context_message_count = r.tri<std::int32_t>("context_message_count");
  x.selected_preset_id = r.tri<std::string>("selected_preset_id");
  x.system_prompt_mode = r.opt<PromptMode>("system_prompt_mode");
  x.selected_system_prompt_id = r.tri<std::string>("selected_system_prompt_id");
  x.custom_system_prompt = r.tri<std::string>("custom_system_prompt");
  x.user_prompt_mode = r.opt<PromptMode>("user_prompt_mode");
  x.selected_user_prompt_id = r.tri<std::string>("selected_user_prompt_id");
  x.custom_user_prompt = r.tri<std::string>("custom_user_prompt");
  // An empty array gives a present but empty list, which is not the same as leaving the key out.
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
  x.base64 = read_optional_tail<std::string>(r, "base64");
  // The JSON key is camel case while the member is not. A key spelled mime_type would be skipped
  // as unknown, and the required mimeType would then be missing.
  x.mime_type = r.req<std::string>("mimeType");
  return x;
}

ImageAttachmentInput ImageAttachmentInput::read_json(Record& r) {
  ImageAttachmentInput x;
  x.name = r.req<std::string>("name");
  // Required here, unlike in FileAttachmentInput, as an image has no content text to stand in for
  // it.
  x.base64 = r.req<std::string>("base64");
  x.mime_type = r.req<std::string>("mimeType");
  return x;
}

ModelParameterOverrides read_model_parameter_overrides_text(std::string_view text) {
  return qm::json::read_text<ModelParameterOverrides>(text);
}

}  // namespace qm::db

namespace {

// A unit enumeration: its name as a string, or a map with that one name as key and null.
template <class E>
E read_unit_enum(const qm::json::Value& v, std::string_view enum_name,
                 std::initializer_list<std::string_view> names) {
  // The position of a name in names is cast straight to E, so the list must follow the
  // enumeration's declared order: "yolo" is found at 2 and becomes PermissionMode::Yolo.
  const auto& j = v.json();
  if (j.is_string()) return static_cast<E>(qm::json::read_variant(v, names));
  if (j.is_object() && j.size() == 1) {
    // The key is turned into a JSON string so that the same name check serves both shapes. The
    // name is judged before the value: {"auto": 1} passes the first test with index 1, then fails
    // because its value is not null.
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
qm::db::PromptMode qm::json::Read<qm::db::PromptMode>::read(const Value& v) {
  const auto& j = v.json();
  // These two tests let through only strings and objects with one key, so the closing failure of
  // read_unit_enum() is not reached for prompt modes. An empty object fails here as a map, a
  // number on the next line.
  if (j.is_object() && j.size() != 1) v.fail_value("map", "map with a single key");
  if (!j.is_string() && !j.is_object()) v.fail_type("string or map");
  return read_unit_enum<qm::db::PromptMode>(v, "PromptMode", {"none", "existing", "custom"});
}

// Without tests of its own, a number, null, an array or an object with no key or several ends in
// the shared "enum PermissionMode" failure.
qm::db::PermissionMode qm::json::Read<qm::db::PermissionMode>::read(const Value& v) {
  return read_unit_enum<qm::db::PermissionMode>(v, "PermissionMode", {"ask", "auto", "yolo"});
}
