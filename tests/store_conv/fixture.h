#pragma once
// A real main database in a private temporary folder, brought to the current schema by the
// migration runner, with helpers to build conversations and messages.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/soft_delete.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::db::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = open_pool((dir() / "data.db").string());
    conn_ = pool_->acquire();
    schema::run_migrations(*conn_);
  }
  void TearDown() override {
    conn_.release();
    pool_.reset();
  }

  // The test's own connection; stores run on it as a command runs them on its connection.
  Connection& db() { return *conn_; }
  // The pool behind it, for tests that need further connections (threads, other writers).
  Pool& pool() { return *pool_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::string conversation(const std::string& title = "Chat") {
    return insert_conversation(db(), title, std::nullopt).id;
  }

  // A message with an explicit created_at, written directly so that ordering cases can be set
  // up exactly (the store itself always stamps the current time).
  void raw_message(const std::string& id, const std::optional<std::string>& conversation_id,
                   const std::optional<std::string>& parent_id, const std::string& created_at,
                   const std::string& content = "text") {
    db().execute(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, "
        "updated_at) VALUES (?, ?, ?, 'user', ?, ?, ?)",
        id, conversation_id, parent_id, content, created_at, created_at);
  }

  Message add(const std::string& conversation_id, const std::string& content,
              std::optional<std::string> parent = std::nullopt) {
    CreateMessageRequest req;
    req.conversation_id = conversation_id;
    req.parent_id = std::move(parent);
    req.sender_type = "user";
    req.content = content;
    return insert_message(db(), req);
  }

  void soft_delete(const std::string& table, const std::string& id) {
    db().execute(build_soft_delete_sql(table, "id = ?2"), std::string("2026-01-01T00:00:00+00:00"),
                   id);
  }

  std::optional<std::string> active_of(const std::string& conversation_id) {
    return db().query_scalar<std::optional<std::string>>(
        "SELECT active_message_id FROM conversations WHERE id = ?", conversation_id);
  }

  std::int64_t count(const std::string& sql, const std::string& arg) {
    return db().query_scalar<std::int64_t>(sql, arg);
  }

 private:
  qm::test::TempFolder dir_{"store-conv"};
  PoolPtr pool_;
  PooledConnection conn_;
};

}  // namespace qm::db::testing
