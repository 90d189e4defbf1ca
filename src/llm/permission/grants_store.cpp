/*
 * Keeps approved grant keys in a SQLite table, opening a connection for each operation and turning
 * database exceptions into error texts. Writes go through open_grants_db, which creates the
 * directory, file and table as needed; record_grants then stamps the keys with rising times and
 * trims the table in the same transaction. Reads through load_grant_keys create nothing, so a
 * missing file or table reads as no grants. No connection is kept between calls.
 */
#include "src/llm/permission/grants_store.h"

#include "src/db/sqlite/db.h"

#include <chrono>

namespace qm::permission {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS permission_grants ("
    "key TEXT PRIMARY KEY, "
    "tool TEXT NOT NULL, "
    "approved_at INTEGER NOT NULL)";

// With a busy timeout of 5000 ms, a statement that meets another connection's lock waits before it
// fails, which matters because operations open their own connections.
db::ConnectOptions store_options(bool create) {
  db::ConnectOptions o;
  o.create = create;
  o.foreign_keys = false;
  o.busy_timeout = std::chrono::milliseconds(5000);
  o.journal_mode = std::nullopt;  // the file keeps its own journal mode
  return o;
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// Any status error counts as absent, so load_grant_keys then gives an empty set and clear_grants
// gives 0 instead of an error.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

}  // namespace

StoreValue<std::unique_ptr<db::Connection>> with_open_context(const fs::path& path, bool create) {
  try {
    auto conn = db::Connection::open(path.string(), store_options(create));
    // Opening is lazy in SQLite; touch the schema so a foreign file fails here.
    conn->query("SELECT name FROM sqlite_master LIMIT 1");
    return conn;
  } catch (const std::exception& e) {
    return std::unexpected("open " + path.string() + ": " + e.what());
  }
}

std::set<std::string> collect_grant_keys(db::Statement& statement) {
  std::set<std::string> keys;
  while (statement.step()) keys.insert(statement.get<std::string>(0));
  return keys;
}

std::int64_t read_single_integer(db::Statement& statement) {
  if (!statement.step()) throw db::DbError(db::DbError::Kind::RowNotFound, "query returned no rows");
  return statement.get<std::int64_t>(0);
}

StoreValue<std::unique_ptr<db::Connection>> open_grants_db(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto conn = with_open_context(path, true);
  if (!conn) return conn;
  try {
    (*conn)->execute(kCreateTable);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return conn;
}

StoreResult record_grants(const fs::path& path, const std::string& tool, const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  auto conn = open_grants_db(path);
  if (!conn) return std::unexpected(conn.error());
  try {
    std::int64_t now = now_ms();
    db::Transaction tx(**conn, db::Transaction::Mode::Deferred);
    // An aggregate without GROUP BY yields one row even on an empty table, and COALESCE turns its
    // NULL into 0, so read_single_integer does not throw for a first grant.
    auto max_stmt = (*conn)->prepare("SELECT COALESCE(MAX(approved_at), 0) FROM permission_grants");
    std::int64_t newest = read_single_integer(max_stmt);
    max_stmt = db::Statement{};
    // Times never go backwards, even when the clock does.
    std::int64_t base = std::max(newest + 1, now);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      (*conn)->execute(
          "INSERT INTO permission_grants (key, tool, approved_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(key) DO UPDATE SET tool = excluded.tool, approved_at = excluded.approved_at",
          keys[i], tool, base + static_cast<std::int64_t>(i));
    }
    (*conn)->execute(
        "DELETE FROM permission_grants WHERE key NOT IN ("
        "SELECT key FROM permission_grants ORDER BY approved_at DESC, key DESC LIMIT ?1)",
        static_cast<std::int64_t>(kMaxRememberedGrants));
    tx.commit();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

StoreValue<std::set<std::string>> load_grant_keys(const fs::path& path) {
  if (!file_exists(path)) return std::set<std::string>{};
  // Declared before the statement so that it is destroyed after it; the statement is prepared on
  // this connection.
  std::unique_ptr<db::Connection> conn;
  try {
    conn = db::Connection::open(path.string(), store_options(false));
  } catch (const std::exception& e) {
    return std::unexpected("open " + path.string() + " read-only: " + e.what());
  }
  db::Statement statement;
  try {
    statement = conn->prepare("SELECT key FROM permission_grants");
  } catch (const std::exception& e) {
    std::string message = e.what();
    // SQLite resolves table names while preparing, so a file without the table fails here and
    // reads as no grants; other failures stay errors.
    if (message.find("no such table") != std::string::npos) return std::set<std::string>{};
    return std::unexpected("query permission grants: " + message);
  }
  try {
    return collect_grant_keys(statement);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

StoreValue<std::uint64_t> count_grants(const fs::path& path) {
  auto keys = load_grant_keys(path);
  if (!keys) return std::unexpected(keys.error());
  return static_cast<std::uint64_t>(keys->size());
}

StoreValue<std::uint64_t> clear_grants(const fs::path& path) {
  if (!file_exists(path)) return std::uint64_t{0};
  // Opening also creates a missing table, so the DELETE below works on a file that has none.
  auto conn = open_grants_db(path);
  if (!conn) return std::unexpected(conn.error());
  try {
    return static_cast<std::uint64_t>((*conn)->execute("DELETE FROM permission_grants"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qm::permission
