/*
 * Lists, finds and creates users through single catalog calls on the synced database, with `ipc`
 * handlers that turn the records into JSON.
 */
#include "src/commands/library/users.h"

#include "src/commands/library/common.h"
#include "src/db/catalog/users.h"

namespace qm::commands::library {

std::vector<catalog::User> list_users(state::AppState& st) { return catalog::load_users(*synced(st)); }

std::optional<catalog::User> get_self_user(state::AppState& st) {
  // Takes no id: the catalog decides which row is the self user, and none is a valid result.
  return catalog::load_self_user(*synced(st));
}

std::optional<catalog::User> get_user(state::AppState& st, const std::string& id) {
  return catalog::load_user(*synced(st), id);
}

catalog::User create_user(state::AppState& st, const catalog::CreateUserRequest& req) {
  return catalog::insert_user(*synced(st), req);
}

namespace ipc {

ordered_json list_users(commands::Call& call) { return records_json(library::list_users(app_state(call))); }

// Without a self user the answer is JSON null, not an error, so the caller must test for it.
ordered_json get_self_user(commands::Call& call) { return record_or_null(library::get_self_user(app_state(call))); }

ordered_json get_user(commands::Call& call) {
  auto& st = app_state(call);
  return record_or_null(library::get_user(st, call.arg<std::string>("id")));
}

ordered_json create_user(commands::Call& call) {
  auto& st = app_state(call);
  auto req = call.arg<catalog::CreateUserRequest>("req");
  // Answers the record that the insert returned, so the caller needs no second read.
  return library::create_user(st, req).to_json();
}

}  // namespace ipc
}  // namespace qm::commands::library
