#pragma once
// An application state over real databases in a temporary folder, as start-up prepares them,
// with a recording event channel: the chat commands run in-process against it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/db/conversations/conversations.h"
#include "src/db/sqlite/init.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"
#include "tests/support/app_jobs.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::chat_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RecordedEvents : EventEmitter {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu);
    got.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> named(std::string_view event) {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : got)
      if (e.first == event) out.push_back(e);
    return out;
  }
};

using qm::test::wait_until;

struct ChatFixture : ::testing::Test {
  qm::test::EnvGuard mock_keyring{"QUILLMERE_TEST_MOCK_KEYRING", "1"};
  qm::test::TempFolder tmp{"chat"};
  const fs::path folder = tmp.path();
  state::AppState st;
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::string conversation;

  void SetUp() override {
    st.db = db::init_database((folder / "data.db").string());
    st.active_generations = std::make_shared<state::ActiveGenerations>();
    st.bash_sessions = std::make_shared<state::BashSessionManager>();
    app->events = events;
    conversation = db::insert_conversation(db(), "", std::nullopt).id;
  }
  void TearDown() override {
    // Turns still running hold the pools; wait for them before the folder goes. A turn runs on a
    // job of the application's group, which ends a little after the turn leaves the registry.
    wait_until([&] { return st.active_generations->size() == 0; });
    EXPECT_TRUE(test::wait_for_app_jobs());
    conn_.release();
    st = {};
  }

  db::Connection& db() {
    if (!conn_) conn_ = st.db.main->acquire();
    return *conn_;
  }
  std::int64_t count(const std::string& sql) { return db().query_scalar<std::int64_t>(sql); }

 private:
  db::PooledConnection conn_;
};

}  // namespace qm::chat_test
