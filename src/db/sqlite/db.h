#pragma once
// Thin RAII layer over SQLite: connections, prepared statements, rows, transactions and the
// connection pool that every store reaches a database through. Values always travel as bound
// parameters; SQL text comes only from the code.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <list>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qm::db {

// ---------------------------------------------------------------------------------------------
// Errors

class DbError : public std::runtime_error {
 public:
  enum class Kind {
    Sqlite,       // the engine refused a statement (code() holds the extended result code)
    PoolTimeout,  // no connection became free within the acquire time-out
    RowNotFound,  // a query that must return a row returned none
    Decode,       // a column could not be read as the requested type
    Usage,        // a fault of the calling code (bad index, no such parameter name, ...)
  };

  DbError(Kind kind, std::string message, int code = 0)
      : std::runtime_error(std::move(message)), kind_(kind), code_(code) {}

  Kind kind() const noexcept { return kind_; }
  // SQLite extended result code for Kind::Sqlite, 0 otherwise.
  int code() const noexcept { return code_; }
  // True when the engine reported SQLITE_BUSY or SQLITE_LOCKED (any extended form).
  bool is_busy() const noexcept;
  // True for a UNIQUE / PRIMARY KEY constraint failure.
  bool is_unique_violation() const noexcept;

 private:
  Kind kind_;
  int code_;
};

// ---------------------------------------------------------------------------------------------
// Values

using Blob = std::vector<std::uint8_t>;
// A column or parameter value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

[[noreturn]] void throw_decode(std::string_view wanted, const Value& v);

// Strict reading: TEXT reads only as text, INTEGER as integers (and as double), REAL as double.
// NULL reads only into std::optional.
template <class T>
T decode(const Value& v) {
  if constexpr (is_optional<T>::value) {
    if (std::holds_alternative<std::nullptr_t>(v)) return std::nullopt;
    return decode<typename T::value_type>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    throw_decode("TEXT", v);
  } else if constexpr (std::is_same_v<T, Blob>) {
    if (auto* b = std::get_if<Blob>(&v)) return *b;
    if (auto* s = std::get_if<std::string>(&v)) return Blob(s->begin(), s->end());
    throw_decode("BLOB", v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    throw_decode("BOOL", v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto* d = std::get_if<double>(&v)) return static_cast<T>(*d);
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<T>(*i);
    throw_decode("REAL", v);
  } else if constexpr (std::is_integral_v<T>) {
    if (auto* i = std::get_if<std::int64_t>(&v)) {
      if constexpr (sizeof(T) < sizeof(std::int64_t)) {
        if (*i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            *i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          throw_decode("INTEGER in range", v);
      }
      return static_cast<T>(*i);
    }
    throw_decode("INTEGER", v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else {
    static_assert(sizeof(T) == 0, "unsupported column type");
  }
}
}  // namespace detail

// One fetched row: values in column order, readable by index or by column name.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  std::size_t size() const noexcept { return values_.size(); }
  const Value& at(std::size_t i) const;
  const Value& at(std::string_view column) const;
  bool is_null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(at(i)); }

  template <class T> T get(std::size_t i) const { return detail::decode<T>(at(i)); }
  template <class T> T get(std::string_view column) const { return detail::decode<T>(at(column)); }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

// ---------------------------------------------------------------------------------------------
// Connection settings

struct ConnectOptions {
  bool create = true;                                 // open mode "rwc"
  bool foreign_keys = true;                           // set on every new connection
  std::chrono::milliseconds busy_timeout{5000};       // wait on a locked database
  std::size_t statement_cache = 100;                  // prepared statements kept per connection
  // Pages of the database kept in memory per connection, in KiB; 0 keeps the engine's 2 MiB.
  // One history search reads the index and then every conversation title; with 2 MiB the
  // second query pushes out the pages of the first and every search reads them again.
  std::size_t page_cache_kib = 8192;
  std::optional<std::string> journal_mode = "WAL";    // nullopt leaves the file's own mode
};

class Connection;

// A text parameter that SQLite reads in place instead of copying: for values as large as a
// whole reply. The text must outlive the statement's run; a statement's bindings are cleared
// when it is destroyed, so binding it for one execute() or query() call is always safe.
struct BorrowedText {
  std::string_view text;
  // The byte after the text is a NUL (as after a std::string's): SQLite is told so, so that
  // code that asks it for the value as a C string (FTS5 does, to tokenize it) reads it in
  // place instead of copying it to add the terminator. A text with a NUL inside is bound by
  // its length, since SQLite would otherwise end it at that NUL.
  bool terminated = false;
  static BorrowedText of(const std::string& s) { return {s, true}; }
};

// A prepared statement. Obtained from Connection::prepare; on destruction it is reset and goes
// back to its connection's cache, so a repeated SQL text is not prepared again.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  // Binding, 1-based index as in the SQL ("?1", "?" counted left to right).
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, unsigned v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, long long v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, unsigned long v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, unsigned long long v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, BorrowedText v);
  Statement& bind(int index, const char* v);
  Statement& bind(int index, std::span<const std::uint8_t> v);
  Statement& bind(int index, const Blob& v) { return bind(index, std::span<const std::uint8_t>(v)); }
  Statement& bind(int index, const Value& v);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, nullptr);
    return bind(index, *v);
  }
  // Named parameters (":name", "@name", "$name"; the prefix is part of the name).
  template <class T>
  Statement& bind(std::string_view name, const T& v) { return bind(parameter_index(name), v); }
  int parameter_index(std::string_view name) const;
  int parameter_count() const;

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }
  Statement& bind_values(std::span<const Value> values, int first_index = 1);

  // Runs one step: true when a row is ready, false when the statement is done.
  bool step();
  // Runs to completion, ignoring result rows; returns the number of rows changed.
  std::int64_t run();
  void reset();           // ready to run again; bindings stay
  void clear_bindings();  // all parameters back to NULL

  int column_count() const;
  std::string column_name(int i) const;
  bool is_null(int i) const;
  bool is_text(int i) const { return column_type(i) == kText; }
  Value column(int i) const;
  // Reads the column of the current row as T, with the strictness of Row::get. Text and
  // integer columns are read straight from the engine (no intermediate Value), so reading many
  // rows allocates only the values themselves.
  template <class T> T get(int i) const {
    if constexpr (std::is_same_v<T, std::string>) {
      if (column_type(i) == kText) return std::string(column_text(i));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      const int type = column_type(i);
      if (type == kNull) return std::nullopt;
      if (type == kText) return std::string(column_text(i));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (column_type(i) == kInteger) return column_int64(i);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      const int type = column_type(i);
      if (type == kNull) return std::nullopt;
      if (type == kInteger) return column_int64(i);
    }
    return detail::decode<T>(column(i));
  }
  Row row() const;  // the current row, materialised
  // Column i of the current row as text, without a copy: valid until the next step or reset.
  // NULL reads as empty; other types as the engine converts them to text.
  std::string_view column_text(int i) const;
  // Column i as text without a copy when the row holds text there (valid as column_text is);
  // nothing for any other storage class, NULL included. One engine look-up fewer than
  // is_text followed by column_text, for readers of many rows.
  std::optional<std::string_view> text_view(int i) const;

  std::string_view sql() const;
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string key)
      : conn_(conn), stmt_(stmt), key_(std::move(key)) {}
  void check_index(int i) const;
  [[noreturn]] void fail(int rc) const;
  // The engine's storage classes (SQLITE_INTEGER ... SQLITE_NULL).
  static constexpr int kInteger = 1, kText = 3, kNull = 5;
  int column_type(int i) const;  // checks the index
  std::int64_t column_int64(int i) const;

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string key_;  // the SQL text the cache knows it by
  mutable std::shared_ptr<const std::vector<std::string>> names_;
};

// One SQLite connection. Not thread-safe: one thread uses it at a time (the pool ensures this).
//
// Every store function takes the connection it works on (`insert_message(Connection&, ...)`)
// and never borrows one of its own. A caller that wants several store calls to land as one
// unit opens a Transaction on that connection and passes the same connection to each call:
//
//   auto conn = pool->acquire();
//   Transaction tx(*conn);
//   insert_message(*conn, req);
//   copy_message_dependents(*conn, source_id, copy_id, now);
//   tx.commit();
//
// Each store write is atomic on its own, alone or inside a caller's transaction:
//   - a write of one statement needs nothing more: SQLite undoes a failed statement whole;
//   - a write of several statements opens a Transaction. Alone, that is a transaction of its
//     own. Inside a caller's transaction it is, by its nesting (see Transaction::Nesting),
//     either a savepoint, whose failure undoes only that write and lets the caller go on, or
//     covered by the caller's transaction: no savepoint, and a failure after the write changed
//     rows dooms the caller's transaction. A doomed transaction can only end in a rollback:
//     its COMMIT fails (and rolls everything back), so a half-written record never lands.
//     A caller that catches a store error inside its transaction and wants to go on wraps the
//     call in a savepoint of its own (a Transaction opened with Nesting::Savepoint).
class Connection {
 public:
  // Opens (and with options.create, creates) exactly the file the path names; no URI parsing,
  // so "%41", "#" and spaces in the path are taken literally. Applies the connection settings
  // and touches the file, so a folder or a non-database file fails here.
  static std::unique_ptr<Connection> open(const std::string& path, const ConnectOptions& options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A prepared statement for the SQL text (one statement), from the cache when possible.
  Statement prepare(std::string_view sql);

  // Runs SQL text that may hold several statements and binds nothing (schema scripts).
  void exec_script(std::string_view sql);

  // Runs one statement with the arguments bound to ?1, ?2, ...; returns the rows changed.
  template <class... A>
  std::int64_t execute(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    return st.run();
  }
  std::int64_t execute_values(std::string_view sql, std::span<const Value> values);

  // All result rows.
  template <class... A>
  std::vector<Row> query(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    return collect(st);
  }
  std::vector<Row> query_values(std::string_view sql, std::span<const Value> values);
  // At most one row (the first).
  template <class... A>
  std::optional<Row> query_opt(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return st.row();
  }
  // Exactly one row; none is a DbError of kind RowNotFound.
  template <class... A>
  Row query_one(std::string_view sql, const A&... args) {
    auto r = query_opt(sql, args...);
    if (!r) throw_row_not_found();
    return std::move(*r);
  }
  // The first column of exactly one row.
  template <class T, class... A>
  T query_scalar(std::string_view sql, const A&... args) {
    return query_one(sql, args...).template get<T>(0);
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;  // false while in autocommit mode
  // Marks the open transaction as doomed: its COMMIT will fail and roll it back. Inside a
  // savepoint opened by a Transaction, the doom is that savepoint's: rolling the savepoint
  // back lifts it, releasing it passes it on to the enclosing level. Cleared when the
  // transaction ends. Does nothing in autocommit mode.
  void doom_transaction() noexcept;
  bool transaction_doomed() const noexcept { return doomed_level_ >= 0; }
  // A cheap round trip through the engine; false when the connection can no longer be used.
  bool ping();
  const std::string& path() const noexcept { return path_; }
  std::chrono::steady_clock::time_point created_at() const noexcept { return created_; }
  std::size_t cached_statements() const noexcept { return cache_.size(); }
  sqlite3* handle() const noexcept { return db_; }

  [[noreturn]] void fail(int rc, std::string_view context = {}) const;

 private:
  friend class Statement;
  Connection(sqlite3* db, std::string path, std::size_t cache_size);
  void give_back(std::string key, sqlite3_stmt* stmt);
  static std::vector<Row> collect(Statement& st);
  [[noreturn]] static void throw_row_not_found();
  static int on_commit(void* self) noexcept;
  static void on_rollback(void* self) noexcept;

  friend class Transaction;
  friend class LogSyncDeferred;
  sqlite3* db_ = nullptr;
  // What LogSyncDeferred learned of this connection the first time: whether it runs a
  // write-ahead log, and its synchronous level. Only PRAGMAs change them, and the only ones
  // run on an open connection are LogSyncDeferred's own, which put the level back.
  struct LogSyncFacts {
    bool wal = false;
    std::int64_t level = 0;
  };
  std::optional<LogSyncFacts> log_sync_facts_;
  int savepoints_ = 0;      // savepoints opened by Transactions and still open
  int doomed_level_ = -1;   // the savepoint level whose work is doomed (0: the transaction); -1: none
  std::string path_;
  std::size_t cache_size_;
  std::chrono::steady_clock::time_point created_;
  // Least recently used at the front.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;
  std::unordered_multimap<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> cache_;
};

// RAII transaction: rolls back unless committed. Write transactions use BEGIN IMMEDIATE so
// that a writer takes the write lock up front (and waits within the busy time-out) instead of
// failing at its first write after a read.
//
// On a connection that is already inside a transaction (the caller's), what it does depends on
// its nesting:
//   - Savepoint: it opens a savepoint. Its commit releases the savepoint into the caller's
//     transaction, which decides the outcome; its rollback undoes only its own writes. For a
//     caller that wants to survive the failure of one part of its work.
//   - Covered: it opens nothing; the caller's transaction already holds its writes together.
//     A savepoint is not free: the full-text index flushes its pending terms at every
//     savepoint, which makes a batch of message writes several times slower. If it ends
//     without commit after rows were changed under it (a failure half-way), it dooms the
//     caller's transaction (Connection::doom_transaction), so the half-done write can never
//     be committed. Ending without any change dooms nothing: a refused request that wrote
//     nothing leaves the caller free to go on.
// Alone (autocommit mode), both are a transaction of their own.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  enum class Nesting { Savepoint, Covered };
  explicit Transaction(Connection& conn, Mode mode = Mode::Immediate, Nesting nesting = Nesting::Savepoint);
  Transaction(Connection& conn, Nesting nesting) : Transaction(conn, Mode::Immediate, nesting) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();
  void rollback();
  Connection& connection() noexcept { return conn_; }
  // True when opened inside a caller's transaction (as a savepoint or covered).
  bool nested() const noexcept { return nested_; }

 private:
  Connection& conn_;
  bool nested_ = false;
  bool covered_ = false;           // nested without a savepoint
  std::int64_t changes_at_start_ = 0;  // total changes of the connection when a covered one began
  bool open_ = true;
};

// A connection setting that takes an integer (a PRAGMA such as cache_size or
// wal_autocheckpoint) held at `value` while this lives; the connection's own value comes back
// afterwards, on every road out. `name` is a fixed text of the calling code.
class ScopedPragma {
 public:
  ScopedPragma(Connection& conn, std::string_view name, std::int64_t value);
  ~ScopedPragma();
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;

 private:
  Connection& conn_;
  std::string name_;
  std::int64_t kept_;
};

// ---------------------------------------------------------------------------------------------
// Pool

struct PoolOptions {
  std::size_t max_connections = 5;
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{30'000};  // also bounds the opening
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  bool test_before_acquire = true;
  std::chrono::milliseconds slow_acquire_warning{2'000};
  ConnectOptions connect;
};

class Pool;

// A connection lent by the pool; it goes back when this handle is destroyed. A connection
// handed back inside an open transaction is rolled back first.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const noexcept { return *conn_; }
  Connection* operator->() const noexcept { return conn_.get(); }
  explicit operator bool() const noexcept { return conn_ != nullptr; }
  // Returns the connection now.
  void release();

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// A fair (first come, first served) pool of connections to one database file. Shared through
// std::shared_ptr; connections close when the last handle and the last lent connection go.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and one connection within the acquire time-out; that connection stays idle
  // in the pool. Fails (and leaves no pool) when the file cannot be opened or created.
  static std::shared_ptr<Pool> open(const std::string& path, const PoolOptions& options = {});

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Waits in arrival order for a free connection; DbError(PoolTimeout) after the time-out.
  PooledConnection acquire();
  PooledConnection acquire_for(std::chrono::milliseconds timeout);

  // One-statement helpers: each borrows a connection for the call only.
  template <class... A>
  std::int64_t execute(std::string_view sql, const A&... args) { return acquire()->execute(sql, args...); }
  template <class... A>
  std::vector<Row> query(std::string_view sql, const A&... args) { return acquire()->query(sql, args...); }
  template <class... A>
  std::optional<Row> query_opt(std::string_view sql, const A&... args) { return acquire()->query_opt(sql, args...); }
  template <class... A>
  Row query_one(std::string_view sql, const A&... args) { return acquire()->query_one(sql, args...); }
  template <class T, class... A>
  T query_scalar(std::string_view sql, const A&... args) { return acquire()->template query_scalar<T>(sql, args...); }
  void exec_script(std::string_view sql) { acquire()->exec_script(sql); }

  const std::string& path() const noexcept { return path_; }
  const PoolOptions& options() const noexcept { return options_; }
  std::size_t open_connections() const;  // lent + idle
  std::size_t idle_connections() const;
  std::size_t waiting_callers() const;  // callers queued for a connection

  // Exit: refuses new connections (acquire throws DbError(Usage)), closes the idle ones now
  // and each lent one when it comes back. The last connection to close checkpoints the WAL
  // into the database file and removes it.
  void close();

 private:
  struct Waiter;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  Pool(std::string path, PoolOptions options);
  friend class PooledConnection;
  void give_back(std::unique_ptr<Connection> conn);
  // Closes idle connections past their idle time or lifetime (called with the lock held);
  // returns them so they are closed outside the lock.
  std::vector<std::unique_ptr<Connection>> reap_locked(std::chrono::steady_clock::time_point now);
  bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const;
  void hand_slot_to_waiter_locked();

  std::string path_;
  PoolOptions options_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;          // most recently returned at the back
  std::deque<Waiter*> waiters_;    // arrival order
  std::size_t open_ = 0;           // connections that exist (lent + idle + being opened)
  bool closed_ = false;
};

using PoolPtr = std::shared_ptr<Pool>;

}  // namespace qm::db
