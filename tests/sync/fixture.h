#pragma once
// Devices for the sync engine tests: each a real synced database made by the program's
// migrations, with its own staging folder, sharing one container folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent-core/sync/engine.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::sync::testing {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

inline constexpr sc::KdfCosts kTestCosts{64, 1, 1};

// A timestamp `ms` milliseconds after a fixed instant, in the program's RFC 3339 form.
inline std::string stamp(std::int64_t ms) {
  const std::int64_t base = 1767225600000;  // 2026-01-01T00:00:00Z
  const std::int64_t t = base + ms;
  std::time_t secs = static_cast<std::time_t>(t / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t % 1000));
  return buf;
}

inline void make_database(const fs::path& path) {
  auto c = qm::db::Connection::open(path.string());
  qm::db::schema::run_migrations(*c);
}

// All rows of a table as text, ordered by the given column; NULL shows as "<null>".
inline std::vector<std::string> dump(const fs::path& db, const std::string& table, const std::string& order = "id") {
  auto conn = Db::open(db.string()).value();
  auto s = conn->prepare("SELECT * FROM " + quote_ident(table) + " ORDER BY " + quote_ident(order)).value();
  std::vector<std::string> rows;
  while (s.step().value()) {
    std::string row;
    const int n = s.columns();
    for (int i = 0; i < n; ++i) row += (i ? "|" : "") + (s.is_null(i) ? std::string("<null>") : s.text(i));
    rows.push_back(row);
  }
  return rows;
}

class Device {
 public:
  Device(const fs::path& root, const std::string& name, const fs::path& container)
      : dir_(root / name), container_(container) {
    fs::create_directories(dir_);
    fs::create_directories(container_);
    make_database(db_path());
    conn_ = qm::db::Connection::open(db_path().string());
  }
  fs::path db_path() const { return dir_ / "data.db"; }
  fs::path staging() const { return dir_ / "sync-stage"; }
  qm::db::Connection& app() { return *conn_; }

  SyncEngine& open(std::optional<sc::SyncCryptoState> state) {
    engine_.reset();
    auto e = SyncEngine::open(db_path(), container_, staging(), std::move(state));
    if (!e) throw std::runtime_error(e.error().full());
    engine_ = std::move(*e);
    // The look after each rename comes at once: these tests publish hundreds of times, and
    // those that race two renames order them through the engine's rename instead of a wait.
    engine_->set_rename_settle(std::chrono::milliseconds(0));
    return *engine_;
  }
  SyncEngine& engine() { return *engine_; }
  void close() { engine_.reset(); }

  SyncOutcome sync(bool immediate = true) {
    auto r = engine_->sync(immediate);
    if (!r) throw std::runtime_error(r.error().full());
    return *r;
  }
  std::string meta(const std::string& key) {
    auto v = meta_get(engine_->connection(), key).value();
    return v.value_or("<absent>");
  }

  void add_conversation(const std::string& id, const std::string& title, std::int64_t ms) {
    conn_->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)", id, title,
                   stamp(ms));
  }
  void rename_conversation(const std::string& id, const std::string& title, std::int64_t ms) {
    conn_->execute("UPDATE conversations SET title = ?2, updated_at = ?3 WHERE id = ?1", id, title, stamp(ms));
  }
  void delete_conversation(const std::string& id, std::int64_t ms) {
    conn_->execute("UPDATE conversations SET deleted_at = ?2, updated_at = ?2 WHERE id = ?1", id, stamp(ms));
  }
  void add_message(const std::string& id, const std::string& conversation, const std::string& content, std::int64_t ms) {
    conn_->execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at, updated_at) "
        "VALUES (?1, ?2, 'user', ?3, ?4, ?4)",
        id, conversation, content, stamp(ms));
  }
  void add_user(const std::string& id, const std::string& username, std::int64_t ms) {
    conn_->execute(
        "INSERT INTO users (id, username, display_name, created_at, updated_at) VALUES (?1, ?2, ?2, ?3, ?3)", id,
        username, stamp(ms));
  }
  std::vector<std::string> rows(const std::string& table, const std::string& order = "id") {
    return dump(db_path(), table, order);
  }

 private:
  fs::path dir_;
  fs::path container_;
  std::unique_ptr<qm::db::Connection> conn_;
  std::unique_ptr<SyncEngine> engine_;
};

// Two devices over one container.
struct Pair {
  qm::test::TempFolder root{"sync"};
  fs::path container = root.path() / "container";
  Device a{root.path(), "a", container};
  Device b{root.path(), "b", container};
};

inline sc::SyncCryptoState group_state() {
  auto st = sc::new_passphrase_slot_with("group passphrase", kTestCosts);
  if (!st) throw std::runtime_error(st.error().message());
  return *st;
}

}  // namespace qm::sync::testing
