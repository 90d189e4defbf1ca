#pragma once
// The engine's own SQLite connection: a thin wrapper over the C interface with a cache of
// prepared statements for the statements that run on every check. Identifiers are never bound
// (SQLite cannot bind them), so every table or column name goes through `quote_ident`.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/sync/error.h"

namespace qm::sync {

// "name" with embedded double quotes doubled.
std::string quote_ident(std::string_view name);

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s, bool owned) : db_(db), s_(s), owned_(owned) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_), owned_(o.owned_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();
  Stmt& bind(int i, std::string_view text);
  Stmt& bind(int i, std::int64_t v);
  // SQLITE_ROW -> true, SQLITE_DONE -> false, anything else an error.
  SyncResult<bool> step();
  std::int64_t int64(int col) const { return sqlite3_column_int64(s_, col); }
  int columns() const { return sqlite3_column_count(s_); }
  bool is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  std::string text(int col) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  bool owned_ = true;
};

class Db {
 public:
  static SyncResult<std::unique_ptr<Db>> open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* raw() const { return db_; }
  SyncError error() const;
  SyncResult<void> exec(const std::string& sql);
  SyncResult<Stmt> prepare(const std::string& sql);
  // A statement kept for the life of the connection; reset and unbound on each use.
  SyncResult<Stmt> cached(const std::string& sql);
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  // The first column of the first row as a signed integer.
  SyncResult<std::int64_t> scalar(const std::string& sql);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace qm::sync
