#pragma once
// Shared pieces of the conversation and message commands: the JSON forms of lists of records
// (the database connections of the call come from the helpers every command family shares).

#include <nlohmann/json.hpp>

#include "src/commands/common.h"

namespace qm::commands {

using nlohmann::ordered_json;

template <class List>
ordered_json to_json_array(const List& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

template <class List>
ordered_json texts_json(const List& texts) {
  ordered_json out = ordered_json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace qm::commands
