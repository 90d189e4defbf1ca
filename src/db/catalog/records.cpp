#include "src/db/catalog/records.h"

#include "src/db/catalog/secret_mask.h"

namespace qm::catalog {

namespace {
template <class T>
OrderedJson opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return OrderedJson(*v);
}
}  // namespace

OrderedJson Provider::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["provider_type"] = provider_type;
  j["api_key"] = api_key ? OrderedJson(mask_secret(*api_key)) : OrderedJson(nullptr);
  j["base_url"] = opt(base_url);
  j["api_style"] = opt(api_style);
  j["description"] = opt(description);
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
  j["description"] = opt(description);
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
  j["description"] = opt(description);
  j["temperature"] = opt(temperature);
  j["max_tokens"] = opt(max_tokens);
  j["top_p"] = opt(top_p);
  j["frequency_penalty"] = opt(frequency_penalty);
  j["presence_penalty"] = opt(presence_penalty);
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
  j["role"] = opt(role);
  j["description"] = opt(description);
  j["system_prompt"] = system_prompt;
  j["user_prompt"] = opt(user_prompt);
  j["model_id"] = model_id;
  j["model_parameter_preset_id"] = opt(model_parameter_preset_id);
  if (preset) j["preset"] = preset->to_json();
  j["tool_ids"] = tool_ids;
  j["skill_ids"] = skill_ids;
  j["avatar_type"] = avatar_type;
  j["avatar_bg"] = opt(avatar_bg);
  j["avatar_text"] = opt(avatar_text);
  j["avatar_image_path"] = opt(avatar_image_path);
  j["avatar_image_url"] = opt(avatar_image_url);
  j["group_name"] = opt(group_name);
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
  j["email"] = opt(email);
  j["avatar_type"] = avatar_type;
  j["avatar_bg"] = opt(avatar_bg);
  j["avatar_text"] = opt(avatar_text);
  j["avatar_image_path"] = opt(avatar_image_path);
  j["avatar_image_url"] = opt(avatar_image_url);
  j["is_self"] = is_self;
  j["status"] = status;
  j["last_seen_at"] = opt(last_seen_at);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson Prompt::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["content"] = content;
  j["description"] = opt(description);
  j["category"] = opt(category);
  j["is_system"] = is_system;
  j["is_starred"] = is_starred;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

OrderedJson ToolRecord::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["type"] = type;
  j["endpoint"] = opt(endpoint);
  j["config"] = opt(config);
  j["description"] = opt(description);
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
  j["model_id"] = opt(model_id);
  j["created_at"] = created_at;
  return j;
}

}  // namespace qm::catalog
