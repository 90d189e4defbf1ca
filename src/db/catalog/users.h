#pragma once
// User store: `users` (the self user and other human participants).

#include <optional>
#include <string>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Pool; }

namespace qm::catalog {

User insert_user(db::Pool& pool, const CreateUserRequest& req);
std::optional<User> load_user(db::Pool& pool, const std::string& id);
std::optional<User> load_self_user(db::Pool& pool);
std::vector<User> load_users(db::Pool& pool);  // self first, then by display name (bytewise)

}  // namespace qm::catalog
