#pragma once
// One running program per test process, driven through its headless bridge (POST
// /ipc/<command>), and direct access to its synced database for rows that no command writes
// (steps, search results, files) and for checks of stored state.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/db/sqlite/db.h"
#include "tests/e2e/program.h"
#include "tests/support/wait.h"

namespace qm::testing {

using nlohmann::json;
using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  json value;
};

class Bridge {
 public:
  static Bridge& get() {
    static Bridge b;
    return b;
  }

  Answer call(const std::string& command, const json& args = json::object()) {
    return call_raw(command, args.dump());
  }
  Answer call_raw(const std::string& command, const std::string& body, const std::string& page = "") {
    httplib::Client c("127.0.0.1", url_.port);
    c.set_read_timeout(30, 0);
    httplib::Headers headers = {{"Authorization", "Bearer " + url_.token}};
    if (!page.empty()) headers.emplace("X-Quillmere-Page", page);
    auto r = c.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body)};
  }
  // The success value; a failed call fails the test with its error text.
  json ok(const std::string& command, const json& args = json::object()) {
    auto a = call(command, args);
    EXPECT_EQ(a.status, 200) << command << " " << args.dump() << " -> " << a.value.dump();
    return a.value;
  }
  // The error text of a call that must fail.
  std::string err(const std::string& command, const json& args = json::object()) {
    auto a = call(command, args);
    EXPECT_EQ(a.status, 400) << command << " " << args.dump() << " -> " << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }

  // A call as the page named `page` makes it (commands of plug-ins are named with "%7C" for "|").
  Answer call_as(const std::string& page, const std::string& command, const json& args = json::object()) {
    return call_raw(command, args.dump(), page);
  }
  int port() const { return url_.port; }
  pid_t pid() const { return program_.pid(); }
  const std::string& token() const { return url_.token; }

  db::Connection& db() { return *db_; }
  std::filesystem::path app_data() const { return program_.app_data(); }
  std::filesystem::path home() const { return program_.app_data().parent_path().parent_path() / "home"; }

  // A new conversation's id.
  std::string conversation(const std::string& title = "t") {
    return ok("create_conversation", {{"req", {{"title", title}}}})["id"].get<std::string>();
  }
  // A new message's record (parent: the active leaf unless given).
  json message(const std::string& conversation_id, const std::string& content,
               std::optional<std::string> parent = std::nullopt, const std::string& sender = "user") {
    json req = {{"conversation_id", conversation_id}, {"sender_type", sender}, {"content", content}};
    if (parent) req["parent_id"] = *parent;
    return ok("create_message", {{"req", req}});
  }

 private:
  Bridge() : program_({"--headless", "--port", "0"}) {
    auto line = program_.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("no URL line; log:\n" + program_.log_output());
    url_ = *e2e::HeadlessUrl::parse(*line);
    // The first command answers once start-up has opened the database.
    qm::test::wait_until([&] { return call("list_conversations").status == 200; }, 30s, 50ms);
    db_ = db::Connection::open((program_.app_data() / "data.db").string());
  }

  e2e::Program program_;
  e2e::HeadlessUrl url_;
  std::unique_ptr<db::Connection> db_;
};

}  // namespace qm::testing
