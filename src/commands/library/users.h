#pragma once
// User commands: the people the system knows, the self user first.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

std::vector<catalog::User> list_users(state::AppState& st);  // self first, then by display name
std::optional<catalog::User> get_self_user(state::AppState& st);
std::optional<catalog::User> get_user(state::AppState& st, const std::string& id);
// A duplicate username or e-mail fails with the database's text and writes nothing.
catalog::User create_user(state::AppState& st, const catalog::CreateUserRequest& req);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_users, get_self_user, get_user, create_user;
}  // namespace ipc

}  // namespace qm::commands::library
