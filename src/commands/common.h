#pragma once
// Helpers every command family shares: the database connections and state of the call, and the
// JSON form of record lists.

#include <optional>

#include <nlohmann/json.hpp>

#include "src/db/sqlite/db.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

using nlohmann::ordered_json;

// A connection of the synced database ("data.db"), lent for the command's duration.
inline db::PooledConnection synced(state::AppState& st) { return st.db.main->acquire(); }

// A connection of the device-local database (input and translation history).
inline db::PooledConnection local(state::AppState& st) { return st.db.local->acquire(); }

inline state::AppState& app_state(commands::Call& call) { return call.state<state::AppState>("state"); }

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

}  // namespace qm::commands
