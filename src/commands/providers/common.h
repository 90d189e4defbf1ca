#pragma once
// Shared helpers of the provider, model, preset and capabilities commands.

#include <optional>

#include <nlohmann/json.hpp>

#include "src/db/core/db.h"
#include "src/router/call.h"
#include "src/state/app_state.h"

namespace qm::commands::providers {

using nlohmann::ordered_json;

// A connection of the synced database ("data.db"), lent for the command's duration.
inline db::PooledConnection synced(state::AppState& st) { return st.db.main->acquire(); }

inline state::AppState& app_state(router::Call& call) { return call.state<state::AppState>("state"); }

template <class List>
ordered_json records_json(const List& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

template <class T>
ordered_json record_or_null(const std::optional<T>& item) {
  return item ? item->to_json() : ordered_json(nullptr);
}

}  // namespace qm::commands::providers
