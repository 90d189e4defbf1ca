#pragma once
// One real program per suite, driven through its headless bridge, with a side connection to
// its synced database for the rows no library command writes (providers, models) and for
// looking at tombstones.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/db/sqlite/db.h"
#include "tests/e2e/program.h"
#include "tests/support/wait.h"

namespace qm::library_test {

// Answers keep the key order the program wrote.
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  json value;
  bool ok() const { return status == 200; }
};

class Bridge {
 public:
  explicit Bridge(std::map<std::string, std::string> env = {})
      : program_({"--headless", "--port", "0"}, std::move(env)) {
    auto line = program_.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("no URL line; log:\n" + program_.log_output());
    url_ = *e2e::HeadlessUrl::parse(*line);
  }

  Answer call(const std::string& command, const json& args = json::object()) const {
    return call_raw(command, args.dump());
  }
  Answer call_raw(const std::string& command, const std::string& body,
                  const char* content_type = "application/json") const {
    httplib::Client c("127.0.0.1", url_.port);
    c.set_read_timeout(30, 0);
    auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url_.token}}, body,
                    content_type);
    if (!r) throw std::runtime_error("no answer to " + command);
    return Answer{r->status, json::parse(r->body)};
  }
  // The value of a call that must succeed.
  json ok(const std::string& command, const json& args = json::object()) const {
    auto a = call(command, args);
    EXPECT_EQ(a.status, 200) << command << ": " << a.value.dump();
    return a.value;
  }
  // The error text of a call that must fail.
  std::string error(const std::string& command, const json& args = json::object()) const {
    auto a = call(command, args);
    EXPECT_EQ(a.status, 400) << command << " answered " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  // Sends a message, once: a turn leaves its conversation free before it announces its end, so
  // a conversation whose last closing event has arrived takes the next message at once.
  json send_message(const json& args) const { return ok("send_message", args); }

  std::filesystem::path app_data() const { return program_.app_data(); }
  // The bridge's port and token (for the event stream).
  const e2e::HeadlessUrl& url() const { return url_; }
  std::filesystem::path logs() const { return app_data() / "logs"; }
  std::string log_output() { return program_.log_output(); }
  // The program itself (signals, exit).
  e2e::Program& program() { return program_; }
  // Waits (up to 30 s) until the program's log holds `text`.
  bool wait_for_log(const std::string& text) {
    return qm::test::wait_until([&] { return program_.log_output().find(text) != std::string::npos; }, 30s, 20ms);
  }

  // A connection of its own to the program's synced database.
  db::Connection& db() {
    if (!db_) {
      db::ConnectOptions o;
      o.create = false;
      o.journal_mode = std::nullopt;
      db_ = db::Connection::open((app_data() / "data.db").string(), o);
    }
    return *db_;
  }

  // A provider and one model row, for assistants to name; the model's id is returned.
  std::string add_model(const std::string& id) {
    db().execute(
        "INSERT OR IGNORE INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) "
        "VALUES ('test-provider', 'Test', 'custom', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
    db().execute(
        "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
        "(?1, ?1, 'test-provider', ?1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        id);
    return id;
  }

 private:
  e2e::Program program_;
  e2e::HeadlessUrl url_;
  std::unique_ptr<db::Connection> db_;
};

}  // namespace qm::library_test
