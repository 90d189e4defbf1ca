/*
 * Builds the JSON object that stands for each stored record when it leaves the back end. Each
 * to_json copies the record's fields one by one into an ordered object, so the order of the
 * assignments is the key order of the output. Nothing here reads the database or changes a record.
 * The header's to_json_array and to_json_string call these methods, and it is the final dump, not
 * this code, that throws when a string is not valid UTF-8.
 */
#include "src/db/catalog/records.h"

#include "platform/json/strict.h"
#include "src/db/catalog/secret_mask.h"

namespace qm::catalog {

using qm::json::or_null;

OrderedJson Provider::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["provider_type"] = provider_type;
  // The edit form sends this masked text back, and save_provider_with_key recognises it with
  // is_mask_of to keep the stored key. If the two masks differed, saving an unchanged form would
  // store the mask as the new key. Null can also mean that a stored key failed to decrypt and no
  // cached copy exists.
  j["api_key"] = api_key ? OrderedJson(mask_secret(*api_key)) : OrderedJson(nullptr);
  j["base_url"] = or_null(base_url);
  j["api_style"] = or_null(api_style);
  j["description"] = or_null(description);
  j["is_enabled"] = is_enabled;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson Model::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["provider_id"] = provider_id;
  j["model_id"] = model_id;
  j["description"] = or_null(description);
  j["is_starred"] = is_starred;
  j["is_deleted"] = is_deleted;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson ModelParameterPreset::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["description"] = or_null(description);
  // The nested sampling values are written flat, beside name, under the same keys
  // UpdateModelParameterPresetRequest reads. A preset that sets only temperature to 0.7 gives 0.7
  // there and null for the other four.
  j["temperature"] = or_null(sampling.temperature);
  j["max_tokens"] = or_null(sampling.max_tokens);
  j["top_p"] = or_null(sampling.top_p);
  j["frequency_penalty"] = or_null(sampling.frequency_penalty);
  j["presence_penalty"] = or_null(sampling.presence_penalty);
  // The value itself, not its text.
  j["additional_params"] = additional_params ? *additional_params : OrderedJson(nullptr);
  j["is_system"] = is_system;
  j["is_default"] = is_default;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson Assistant::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["role"] = or_null(role);
  j["description"] = or_null(description);
  j["system_prompt"] = system_prompt;
  j["user_prompt"] = or_null(user_prompt);
  j["model_id"] = model_id;
  j["model_parameter_preset_id"] = or_null(model_parameter_preset_id);
  // A deleted preset leaves model_parameter_preset_id set with no "preset" key, so a reader must
  // not infer one from the other.
  if (preset) j["preset"] = preset->to_json();
  // Plain vectors: an assistant without tools or skills gives [] here, not null.
  j["tool_ids"] = tool_ids;
  j["skill_ids"] = skill_ids;
  j["avatar_type"] = avatar_type;
  j["avatar_bg"] = or_null(avatar_bg);
  j["avatar_text"] = or_null(avatar_text);
  j["avatar_image_path"] = or_null(avatar_image_path);
  j["avatar_image_url"] = or_null(avatar_image_url);
  j["group_name"] = or_null(group_name);
  j["is_starred"] = is_starred;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson User::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["username"] = username;
  j["display_name"] = display_name;
  j["email"] = or_null(email);
  j["avatar_type"] = avatar_type;
  j["avatar_bg"] = or_null(avatar_bg);
  j["avatar_text"] = or_null(avatar_text);
  j["avatar_image_path"] = or_null(avatar_image_path);
  j["avatar_image_url"] = or_null(avatar_image_url);
  j["is_self"] = is_self;
  // CreateUserRequest has no field for status or last_seen_at, so a create request cannot set
  // them.
  j["status"] = status;
  j["last_seen_at"] = or_null(last_seen_at);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson Prompt::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["content"] = content;
  j["description"] = or_null(description);
  j["category"] = or_null(category);
  j["is_system"] = is_system;
  j["is_starred"] = is_starred;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

// A field reaches the interface only by being named here, which is what keeps auth_token out.
OrderedJson ToolRecord::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["type"] = type;
  j["endpoint"] = or_null(endpoint);
  // Environment and header values of an MCP server never leave the back end in any form.
  j["config"] = config ? OrderedJson(mask_config_secrets(*config)) : OrderedJson(nullptr);
  j["description"] = or_null(description);
  j["is_enabled"] = is_enabled;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson TranslationHistoryEntry::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["source_text"] = source_text;
  j["translated_text"] = translated_text;
  j["source_language"] = source_language;
  j["target_language"] = target_language;
  j["model_id"] = or_null(model_id);
  j["created_at"] = created_at;
  return j;
}

}  // namespace qm::catalog
