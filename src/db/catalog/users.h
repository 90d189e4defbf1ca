#pragma once
// User store: `users` (the self user and other human participants).

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

User insert_user(db::Connection& conn, const CreateUserRequest& req);
std::optional<User> load_user(db::Connection& conn, const std::string& id);
std::optional<User> load_self_user(db::Connection& conn);
std::vector<User> load_users(db::Connection& conn);  // self first, then by display name (bytewise)

}  // namespace qm::catalog
