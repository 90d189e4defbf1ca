/*
 * Wraps the SQLite C API in connections, statements, rows and transactions, and turns engine
 * errors into DbError. Preparing SQL takes a matching statement out of the connection's cache or
 * compiles a new one; the statement's destructor resets it and gives it back, so it must not
 * outlive its connection. Rows are copied out of the engine, while text views point into it.
 * Transactions nest through savepoints and share one doomed level on the connection, which the
 * commit hook checks so that a half-done write cannot be committed.
 */
#include "src/db/sqlite/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace qm::db {

// ---------------------------------------------------------------------------------------------
// DbError

bool DbError::is_busy() const noexcept {
  if (kind_ != Kind::Sqlite) return false;
  // An extended code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xff gives 5, which is SQLITE_BUSY.
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Compares the whole extended code, because a foreign key or NOT NULL failure has the same primary
// code, SQLITE_CONSTRAINT, and is no duplicate.
bool DbError::is_unique_violation() const noexcept {
  return kind_ == Kind::Sqlite &&
         (code_ == SQLITE_CONSTRAINT_UNIQUE || code_ == SQLITE_CONSTRAINT_PRIMARYKEY);
}

namespace detail {
void throw_decode(std::string_view wanted, const Value& v) {
  // Picked by the variant's index, so the order here has to follow the order of Value's
  // alternatives.
  static constexpr const char* kNames[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
  throw DbError(DbError::Kind::Decode, std::string("cannot read a ") + kNames[v.index()] +
                                           " value as " + std::string(wanted));
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Row

const Value& Row::at(std::size_t i) const {
  if (i >= values_.size())
    throw DbError(DbError::Kind::Usage, "column index " + std::to_string(i) + " out of range");
  return values_[i];
}

// Matches the name exactly, case included. When a join yields two columns of one name, the first
// wins.
const Value& Row::at(std::string_view column) const {
  if (names_) {
    for (std::size_t i = 0; i < names_->size(); ++i)
      if ((*names_)[i] == column) return values_[i];
  }
  throw DbError(DbError::Kind::Usage, "no column named " + std::string(column));
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(o.stmt_), key_(std::move(o.key_)), names_(std::move(o.names_)) {
  // The source has to let go of the handle, or both destructors would return the same statement to
  // the cache.
  o.conn_ = nullptr;
  o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    this->~Statement();
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    key_ = std::move(o.key_);
    names_ = std::move(o.names_);
    o.conn_ = nullptr;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  // The reset ends a read still in progress, and clearing the bindings drops pointers to borrowed
  // text before the statement waits in the cache for its next user.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (conn_) {
    conn_->give_back(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  conn_ = nullptr;
}

void Statement::fail(int rc) const {
  // This call throws by itself; the line below serves only a statement without a connection.
  if (conn_) conn_->fail(rc);
  throw DbError(DbError::Kind::Sqlite, sqlite3_errstr(rc), rc);
}

void Statement::check_index(int i) const {
  if (!stmt_) throw DbError(DbError::Kind::Usage, "statement is empty");
  if (i < 0 || i >= sqlite3_column_count(stmt_))
    throw DbError(DbError::Kind::Usage, "column index " + std::to_string(i) + " out of range");
}

#define QM_BIND(call)                              \
  do {                                             \
    int rc_ = (call);                              \
    if (rc_ != SQLITE_OK) fail(rc_);               \
  } while (0)

Statement& Statement::bind(int index, std::nullptr_t) {
  QM_BIND(sqlite3_bind_null(stmt_, index));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t v) {
  QM_BIND(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  QM_BIND(sqlite3_bind_double(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // SQLite binds a null pointer as NULL, so an empty view without data points at "" and stays an
  // empty TEXT. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away
  // after the call.
  QM_BIND(sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  return *this;
}

// Binds without a copy: the text must stay alive and unchanged until the parameter is bound again
// or cleared, or the statement is destroyed.
Statement& Statement::bind(int index, BorrowedText v) {
  // The length -1 below makes SQLite read up to the terminator, so this path needs one, a length
  // that fits an int, and no NUL inside the text: "a\0b" would be bound as "a".
  if (v.terminated && v.text.size() < static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
      std::memchr(v.text.data(), 0, v.text.size()) == nullptr) {
    QM_BIND(sqlite3_bind_text(stmt_, index, v.text.data(), -1, SQLITE_STATIC));
    return *this;
  }
  QM_BIND(sqlite3_bind_text64(stmt_, index, v.text.data() ? v.text.data() : "", v.text.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, const char* v) {
  if (!v) return bind(index, nullptr);
  return bind(index, std::string_view(v));
}
Statement& Statement::bind(int index, std::span<const std::uint8_t> v) {
  // An empty span may carry a null pointer, which would bind NULL; pointing at "" binds a blob of
  // length zero.
  QM_BIND(sqlite3_bind_blob64(stmt_, index, v.empty() ? "" : static_cast<const void*>(v.data()),
                              v.size(), SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind(int index, const Value& v) {
  return std::visit([&](const auto& x) -> Statement& { return bind(index, x); }, v);
}
#undef QM_BIND

int Statement::parameter_index(std::string_view name) const {
  std::string n(name);
  // The name includes its prefix, as in ":id". Parameters count from 1, so 0 means there is none
  // of that name.
  int i = sqlite3_bind_parameter_index(stmt_, n.c_str());
  if (i == 0) throw DbError(DbError::Kind::Usage, "no parameter named " + n);
  return i;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Fills consecutive parameters: three values from index 2 go to 2, 3 and 4. Parameters not reached
// keep what they had, which is NULL on a newly prepared statement.
Statement& Statement::bind_values(std::span<const Value> values, int first_index) {
  int i = first_index;
  for (const auto& v : values) bind(i++, v);
  return *this;
}

bool Statement::step() {
  if (!stmt_) throw DbError(DbError::Kind::Usage, "statement is empty");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset so that the statement can go back to the cache in a clean state; the error text is
  // taken before the reset clears it.
  std::string msg = conn_ ? sqlite3_errmsg(conn_->handle()) : sqlite3_errstr(rc);
  int code = conn_ ? sqlite3_extended_errcode(conn_->handle()) : rc;
  sqlite3_reset(stmt_);
  throw DbError(DbError::Kind::Sqlite, std::move(msg), code);
}

// Steps past result rows too, so a statement with RETURNING runs to its end. SQLite updates the
// change count only for INSERT, UPDATE and DELETE; after another kind of statement this returns
// the count of the last such write.
std::int64_t Statement::run() {
  while (step()) {
  }
  std::int64_t n = sqlite3_changes64(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return n;
}

// Bindings survive a reset, so a loop can run the statement again and rebind only what changes.
void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

void Statement::clear_bindings() {
  if (stmt_) sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string Statement::column_name(int i) const {
  check_index(i);
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? n : "";
}

bool Statement::is_null(int i) const {
  check_index(i);
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

static_assert(SQLITE_INTEGER == 1 && SQLITE_TEXT == 3 && SQLITE_NULL == 5);

int Statement::column_type(int i) const {
  check_index(i);
  return sqlite3_column_type(stmt_, i);
}

std::string_view Statement::column_text(int i) const {
  check_index(i);
  // The text is fetched before its size, because fetching may convert the value: the integer 42
  // becomes "42" with 2 bytes. The view lasts until the next step, reset or conversion of the
  // column, and NULL gives an empty view.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

std::optional<std::string_view> Statement::text_view(int i) const {
  check_index(i);
  // Unlike column_text, this converts nothing: a number or NULL gives no value, while an empty
  // string gives an empty view.
  if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// Leaves the index to the caller, who must pass a valid one while the statement is on a row.
// SQLite converts other types, so NULL reads as 0.
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }

Value Statement::column(int i) const {
  check_index(i);
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      int n = sqlite3_column_bytes(stmt_, i);
      return std::string(p ? p : "", static_cast<std::size_t>(n));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
      int n = sqlite3_column_bytes(stmt_, i);
      // SQLite returns a null pointer for a blob of length zero; it becomes an empty Blob,
      // distinct from NULL.
      return p ? Blob(p, p + n) : Blob{};
    }
    default:
      return nullptr;
  }
}

Row Statement::row() const {
  int n = column_count();
  // The names are built for the first row and shared by the later rows of this statement, which
  // can then outlive it.
  if (!names_) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* c = sqlite3_column_name(stmt_, i);
      names->emplace_back(c ? c : "");
    }
    names_ = std::move(names);
  }
  std::vector<Value> values;
  values.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column(i));
  return Row(names_, std::move(values));
}

std::string_view Statement::sql() const { return key_; }

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(sqlite3* db, std::string path, std::size_t cache_size)
    : db_(db), path_(std::move(path)), cache_size_(cache_size),
      created_(std::chrono::steady_clock::now()) {}

Connection::~Connection() {
  // Cached statements go first, since sqlite3_close_v2 keeps the database open until its last
  // statement is finalized.
  for (auto& [key, stmt] : lru_) sqlite3_finalize(stmt);
  lru_.clear();
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc, std::string_view context) const {
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  // The handle may have recorded no error of its own; rc then keeps the failure from being thrown
  // with the code SQLITE_OK.
  if (code == SQLITE_OK) code = rc;
  if (!context.empty()) msg = std::string(context) + ": " + msg;
  throw DbError(DbError::Kind::Sqlite, std::move(msg), code);
}

std::unique_ptr<Connection> Connection::open(const std::string& path, const ConnectOptions& options) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: the path is a plain file name, whatever characters it holds.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    // A failed open can still return a handle that has to be closed, after its message is copied.
    // Closing null does nothing.
    sqlite3_close_v2(db);
    throw DbError(DbError::Kind::Sqlite, std::move(msg), code);
  }
  sqlite3_extended_result_codes(db, 1);
  // From here on conn owns the handle, so each later throw closes it. The hooks keep this object's
  // address, which stays the same when the unique_ptr is moved.
  std::unique_ptr<Connection> conn(new Connection(db, path, options.statement_cache));
  sqlite3_commit_hook(db, &Connection::on_commit, conn.get());
  sqlite3_rollback_hook(db, &Connection::on_rollback, conn.get());
  // A folder opened read-only, or a file that SQLite would only read, is not usable here.
  if (sqlite3_db_readonly(db, "main") == 1)
    throw DbError(DbError::Kind::Sqlite, "unable to open database file for writing: " + path,
                  SQLITE_CANTOPEN);
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  if (options.foreign_keys) conn->exec_script("PRAGMA foreign_keys = ON");
  // SQLite takes a negative cache_size as KiB and a positive one as pages, hence the minus sign:
  // 2000 becomes -2000.
  if (options.page_cache_kib > 0)
    conn->exec_script("PRAGMA cache_size = -" + std::to_string(options.page_cache_kib));
  // Reading the schema touches the file header: a file that is not a database fails here,
  // before anything is written to it.
  conn->query("SELECT count(*) FROM sqlite_master");
  if (options.journal_mode) conn->query("PRAGMA journal_mode = " + *options.journal_mode);
  return conn;
}

Statement Connection::prepare(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  // A hit leaves the cache while in use, so two live statements with the same SQL text never share
  // a handle. The list position is copied before the map entry that holds it is erased.
  if (it != cache_.end()) {
    auto lit = it->second;
    sqlite3_stmt* stmt = lit->second;
    lru_.erase(lit);
    cache_.erase(it);
    return Statement(this, stmt, std::move(key));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                              cache_size_ > 0 ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc);
  // Text that is blank or holds only a comment compiles without error but yields no statement.
  if (!stmt) throw DbError(DbError::Kind::Usage, "empty SQL statement");
  if (tail) {
    std::string_view rest(tail, static_cast<std::size_t>(key.data() + key.size() - tail));
    // Trailing blanks and semicolons are accepted. "SELECT 1; SELECT 2" is refused, and so is a
    // comment after the semicolon.
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      throw DbError(DbError::Kind::Usage, "more than one statement in: " + key);
    }
  }
  return Statement(this, stmt, std::move(key));
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  if (cache_size_ == 0) {
    sqlite3_finalize(stmt);
    return;
  }
  // Makes room by dropping the statement returned longest ago: with room for two and A, B held,
  // returning C finalizes A.
  while (lru_.size() >= cache_size_) {
    auto& front = lru_.front();
    auto range = cache_.equal_range(front.first);
    // The same SQL can be cached more than once, so the map entry to erase is the one pointing at
    // the front of the list, not just one with an equal key.
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == lru_.begin()) {
        cache_.erase(it);
        break;
      }
    }
    sqlite3_finalize(front.second);
    lru_.pop_front();
  }
  lru_.emplace_back(key, stmt);
  cache_.emplace(std::move(key), std::prev(lru_.end()));
}

// Runs several statements in turn and stops at the first failure. Outside a transaction, the ones
// before it stay in effect.
void Connection::exec_script(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int code = sqlite3_extended_errcode(db_);
    throw DbError(DbError::Kind::Sqlite, std::move(msg), code ? code : rc);
  }
}

std::int64_t Connection::execute_values(std::string_view sql, std::span<const Value> values) {
  auto st = prepare(sql);
  st.bind_values(values);
  return st.run();
}

std::vector<Row> Connection::query_values(std::string_view sql, std::span<const Value> values) {
  auto st = prepare(sql);
  st.bind_values(values);
  return collect(st);
}

std::vector<Row> Connection::collect(Statement& st) {
  std::vector<Row> rows;
  while (st.step()) rows.push_back(st.row());
  st.reset();
  return rows;
}

void Connection::throw_row_not_found() {
  throw DbError(DbError::Kind::RowNotFound, "no rows returned by a query that expected to return at least one row");
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::doom_transaction() noexcept {
  if (!in_transaction()) return;
  // The level is the number of savepoints open at the time, 0 being the outermost transaction and
  // -1 none doomed. The lowest level wins, because undoing an inner savepoint cannot repair an
  // outer one.
  doomed_level_ = doomed_level_ < 0 ? savepoints_ : std::min(doomed_level_, savepoints_);
}

// A non-zero answer turns the COMMIT into a rollback (and the COMMIT fails), whoever ran it.
int Connection::on_commit(void* self) noexcept {
  return static_cast<Connection*>(self)->doomed_level_ >= 0 ? 1 : 0;
}

// SQLite calls this when the whole transaction ends, not for ROLLBACK TO, so Transaction::rollback
// adjusts the level for savepoints itself.
void Connection::on_rollback(void* self) noexcept { static_cast<Connection*>(self)->doomed_level_ = -1; }

bool Connection::ping() {
  try {
    auto st = prepare("SELECT 1");
    return st.step();
  } catch (const DbError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& conn, Mode mode, Nesting nesting) : conn_(conn) {
  // Asks the engine, so a transaction begun with plain SQL counts as well. When nested, the mode
  // has no effect.
  nested_ = conn_.in_transaction();
  if (nested_ && nesting == Nesting::Covered) {
    covered_ = true;
    // Lets rollback() tell whether anything was written since this point.
    changes_at_start_ = sqlite3_total_changes64(conn_.handle());
  } else if (nested_) {
    conn_.exec_script("SAVEPOINT qm_nested");
    ++conn_.savepoints_;
  } else {
    // BEGIN IMMEDIATE takes the write lock now; a plain BEGIN waits until the first write, which
    // may then find the database busy.
    conn_.exec_script(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  }
}

Transaction::~Transaction() {
  if (!open_) return;
  try {
    rollback();
  } catch (...) {
    // The connection goes back to its pool, which rolls back what is still open.
  }
}

void Transaction::commit() {
  if (!open_) throw DbError(DbError::Kind::Usage, "transaction already finished");
  if (covered_) {
    open_ = false;  // the caller's transaction decides
    return;
  }
  if (!nested_ && conn_.transaction_doomed()) {
    rollback();
    throw DbError(DbError::Kind::Usage,
                  "transaction rolled back: a write inside it failed part-way and cannot be committed");
  }
  // Savepoints of one name nest: RELEASE ends the innermost one, which is ours.
  conn_.exec_script(nested_ ? "RELEASE qm_nested" : "COMMIT");
  // Cleared only after the SQL succeeded: a COMMIT that fails, for instance because the database
  // is busy, leaves the destructor to roll back.
  open_ = false;
  if (nested_) {
    // What was doomed inside the savepoint now belongs to the enclosing level.
    --conn_.savepoints_;
    // Doomed at level 2 with one savepoint left, the mark moves to 1; once it reaches 0, the
    // outermost commit refuses.
    if (conn_.doomed_level_ > conn_.savepoints_) conn_.doomed_level_ = conn_.savepoints_;
  }
}

void Transaction::rollback() {
  if (!open_) return;
  // Cleared before any SQL runs, so the destructor does not repeat a rollback that threw.
  open_ = false;
  const bool savepoint = nested_ && !covered_;
  if (savepoint) {
    // Undoing the savepoint undoes whatever was doomed inside it.
    --conn_.savepoints_;
    // Doomed at level 2 with one savepoint left, the mark is removed; a mark at level 1 belongs to
    // the enclosing savepoint and stays.
    if (conn_.doomed_level_ > conn_.savepoints_) conn_.doomed_level_ = -1;
  }
  // Some failures (a full disk, an I/O error) end the whole transaction in the engine; then
  // there is nothing left to undo here.
  if (!conn_.in_transaction()) return;
  if (covered_) {
    // Without a savepoint there is no undoing only this write; what it changed must not be
    // committed, so neither can the caller's transaction be.
    if (sqlite3_total_changes64(conn_.handle()) != changes_at_start_) conn_.doom_transaction();
    return;
  }
  // ROLLBACK TO undoes the work but keeps the savepoint open, so it has to be released as well.
  if (nested_)
    conn_.exec_script("ROLLBACK TO qm_nested; RELEASE qm_nested");
  else
    conn_.exec_script("ROLLBACK");
}

ScopedPragma::ScopedPragma(Connection& conn, std::string_view name, std::int64_t value)
    : conn_(conn), name_(name), kept_(conn.query_scalar<std::int64_t>("PRAGMA " + name_)) {
  conn_.query("PRAGMA " + name_ + " = " + std::to_string(value));
}

ScopedPragma::~ScopedPragma() {
  try {
    conn_.query("PRAGMA " + name_ + " = " + std::to_string(kept_));
  } catch (...) {
  }
}

}  // namespace qm::db
