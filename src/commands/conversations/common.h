#pragma once
// Shared pieces of the conversation and message commands: the synced database connection of
// the application state, and the JSON forms of lists of records.

#include <nlohmann/json.hpp>

#include "src/db/sqlite/db.h"
#include "src/router/call.h"
#include "src/state/app_state.h"

namespace qm::commands {

using nlohmann::ordered_json;

// A connection of the synced database ("data.db"), lent for the command's duration.
inline db::PooledConnection synced(state::AppState& st) { return st.db.main->acquire(); }

inline state::AppState& app_state(router::Call& call) { return call.state<state::AppState>("state"); }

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
