#pragma once
// Stored records of the catalogue tables, as the stores hand them out, with their JSON forms
// (fixed key order). Secrets stay plain in the records (callers need them to reach providers);
// the JSON forms that go to the interface carry them masked or not at all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/sqlite/sampling_values.h"

namespace qm::catalog {

using OrderedJson = nlohmann::ordered_json;

struct Provider {
  std::string id;
  std::string name;
  std::string provider_type;
  std::optional<std::string> api_key;  // plain key, decrypted or from the in-memory cache
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
  std::optional<std::string> description;
  bool is_enabled = true;
  std::string created_at;
  std::string updated_at;

  // The interface form: "api_key" holds the masked key (see mask_secret), or null.
  OrderedJson to_json() const;
};

struct Model {
  std::string id;
  std::string name;
  std::string provider_id;
  std::string model_id;
  std::optional<std::string> description;
  bool is_starred = false;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

struct ModelParameterPreset {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  db::ModelParameterOverrides sampling;
  std::optional<OrderedJson> additional_params;  // kept in its own key order
  bool is_system = false;
  bool is_default = false;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

struct Assistant {
  std::string id;
  std::string name;
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::string system_prompt;
  std::optional<std::string> user_prompt;
  std::string model_id;
  std::optional<std::string> model_parameter_preset_id;
  std::optional<ModelParameterPreset> preset;  // absent when none is set or it was deleted
  std::vector<std::string> tool_ids;
  std::vector<std::string> skill_ids;
  std::string avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  std::optional<std::string> group_name;
  bool is_starred = false;
  std::string created_at;
  std::string updated_at;

  // "preset" is left out when absent; every other absent value is null.
  OrderedJson to_json() const;
};

struct User {
  std::string id;
  std::string username;
  std::string display_name;
  std::optional<std::string> email;
  std::string avatar_type;
  std::optional<std::string> avatar_bg;
  std::optional<std::string> avatar_text;
  std::optional<std::string> avatar_image_path;
  std::optional<std::string> avatar_image_url;
  bool is_self = false;
  std::string status;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

struct Prompt {
  std::string id;
  std::string name;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> category;
  bool is_system = false;
  bool is_starred = false;
  std::string created_at;
  std::string updated_at;

  OrderedJson to_json() const;
};

// One row of `tools`: an MCP server or a built-in tool.
struct ToolRecord {
  std::string id;
  std::string name;
  std::string type;
  std::optional<std::string> endpoint;
  std::optional<std::string> config;
  std::optional<std::string> description;
  bool is_enabled = true;
  std::optional<std::string> auth_token;  // ciphertext as given by the caller
  std::string created_at;
  std::string updated_at;

  // The credential is never written, in any form.
  OrderedJson to_json() const;
};

struct TranslationHistoryEntry {
  std::string id;
  std::string source_text;
  std::string translated_text;
  std::string source_language;
  std::string target_language;
  std::optional<std::string> model_id;
  std::string created_at;

  OrderedJson to_json() const;
};

// A JSON array of the records' forms, in list order.
template <class R>
OrderedJson to_json_array(const std::vector<R>& records) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : records) out.push_back(r.to_json());
  return out;
}

// Compact JSON text of one record (a command reply).
template <class R>
std::string to_json_string(const R& record) {
  return record.to_json().dump();
}

}  // namespace qm::catalog
