#include "src/db/catalog/users.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/catalog/store_support.h"
#include "src/db/catalog/row_read.h"

namespace qm::catalog {

namespace {

constexpr const char* kUsersSelect =
    "SELECT id, username, display_name, email, avatar_type, avatar_bg, avatar_text, "
    "avatar_image_path, avatar_image_url, is_self, status, last_seen_at, created_at, updated_at "
    "FROM users";

User read_user(const db::Row& row) {
  User u;
  u.id = rows::text(row, "id");
  u.username = rows::text(row, "username");
  u.display_name = rows::text(row, "display_name");
  u.email = rows::opt_text(row, "email");
  u.avatar_type = rows::text(row, "avatar_type");
  u.avatar_bg = rows::opt_text(row, "avatar_bg");
  u.avatar_text = rows::opt_text(row, "avatar_text");
  u.avatar_image_path = rows::opt_text(row, "avatar_image_path");
  u.avatar_image_url = rows::opt_text(row, "avatar_image_url");
  u.is_self = rows::flag(row, "is_self");
  u.status = rows::text(row, "status");
  u.last_seen_at = rows::opt_text(row, "last_seen_at");
  u.created_at = rows::text(row, "created_at");
  u.updated_at = rows::text(row, "updated_at");
  return u;
}

}  // namespace

User insert_user(db::Connection& conn, const CreateUserRequest& req) {
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  conn.execute(
      "INSERT INTO users (id, username, display_name, email, avatar_type, avatar_bg, avatar_text, "
      "avatar_image_path, avatar_image_url, is_self, status, created_at, updated_at) VALUES (?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?)",
      id, req.username, req.display_name, req.email, req.avatar_type.value_or("text"),
      req.avatar_bg, req.avatar_text, req.avatar_image_path, req.avatar_image_url,
      req.is_self.value_or(false) ? 1 : 0, now, now);
  auto u = load_user(conn, id);
  if (!u) throw db::StoreError::inconsistent("Failed to retrieve created user");
  return std::move(*u);
}

std::optional<User> load_user(db::Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kUsersSelect) + " WHERE id = ?", id);
  if (!row) return std::nullopt;
  return read_user(*row);
}

std::optional<User> load_self_user(db::Connection& conn) {
  auto row = conn.query_opt(std::string(kUsersSelect) + " WHERE is_self = 1 LIMIT 1");
  if (!row) return std::nullopt;
  return read_user(*row);
}

std::vector<User> load_users(db::Connection& conn) {
  std::vector<User> out;
  for (const auto& r : conn.query(std::string(kUsersSelect) + " ORDER BY is_self DESC, display_name ASC"))
    out.push_back(read_user(r));
  return out;
}

}  // namespace qm::catalog
