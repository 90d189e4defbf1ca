#pragma once
// Shared pieces of the conversation and message commands: the JSON forms of lists of records
// (the database connections of the call come from the helpers every command family shares).

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "src/commands/common.h"

namespace qm::commands {

using nlohmann::ordered_json;

template <class List>
ordered_json to_json_array(const List& items) {
  ordered_json out = ordered_json::array();
  out.get_ref<ordered_json::array_t&>().reserve(items.size());
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// A list that is dropped afterwards: records that can give their texts to the JSON do.
template <class List>
  requires(!std::is_lvalue_reference_v<List>)
ordered_json to_json_array(List&& items) {
  ordered_json out = ordered_json::array();
  out.get_ref<ordered_json::array_t&>().reserve(items.size());
  for (auto& item : items) out.push_back(std::move(item).to_json());
  return out;
}

template <class List>
ordered_json texts_json(const List& texts) {
  ordered_json out = ordered_json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace qm::commands
