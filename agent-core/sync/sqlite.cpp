/*
 * Wraps SQLite connections and statements so that failures come back as SyncError values and
 * handles are released by destructors. Db hands out a Stmt that either owns its statement or
 * borrows one from the connection's cache, and the Stmt destructor treats the two differently. A
 * borrowed Stmt must be gone before its Db, which finalizes the cache when it closes.
 */
#include "agent-core/sync/sqlite.h"

namespace qm::sync {

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A moved-from Stmt holds null and does nothing. A cached statement is reset to end its read, and
// its bindings are cleared separately because sqlite3_reset keeps them.
Stmt::~Stmt() {
  if (!s_) return;
  if (owned_) {
    sqlite3_finalize(s_);
  } else {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

Stmt& Stmt::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call. Parameter
  // indexes start at 1.
  sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(s_, i, v);
  return *this;
}

SyncResult<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SyncError::msg(sqlite3_errmsg(db_)));
}

// NULL and an empty string both come back empty; is_null tells them apart. The byte count is asked
// for after the text, since fetching the text may convert the value, and it keeps embedded NULs.
std::string Stmt::text(int col) const {
  const auto* p = sqlite3_column_text(s_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
}

SyncResult<std::unique_ptr<Db>> Db::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. Its message has to be copied before
    // the handle is closed.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(SyncError::msg(msg));
  }
  return std::unique_ptr<Db>(new Db(db));
}

Db::~Db() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

SyncError Db::error() const { return SyncError::msg(sqlite3_errmsg(db_)); }

SyncResult<void> Db::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(SyncError::msg(msg));
  }
  return {};
}

SyncResult<Stmt> Db::prepare(const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return std::unexpected(error());
  // SQL that is blank or only a comment compiles without error to a null statement.
  if (!s) return std::unexpected(SyncError::msg("empty statement"));
  return Stmt(db_, s, true);
}

// The exact SQL text is the key. Two live Stmts for the same text share one cursor and one set of
// bindings, so the first must be destroyed before the text is requested again.
SyncResult<Stmt> Db::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                           nullptr) != SQLITE_OK)
      return std::unexpected(error());
    it = cache_.emplace(sql, s).first;
  }
  return Stmt(db_, it->second, false);
}

// No row is an error, but a NULL in the first column reads as 0.
SyncResult<std::int64_t> Db::scalar(const std::string& sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto r = s->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(SyncError::msg("query returned no row"));
  return s->int64(0);
}

}  // namespace qm::sync
