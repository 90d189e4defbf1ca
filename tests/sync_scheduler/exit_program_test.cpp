// The exit pass of the real program, ended by SIGTERM through its headless bridge.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "src/db/sqlite/db.h"
#include "tests/e2e/program.h"
#include "tests/support/temp_folder.h"

using namespace std::chrono_literals;

namespace {

struct Headless {
  qm::e2e::Program program;
  qm::e2e::HeadlessUrl url;
  explicit Headless(std::map<std::string, std::string> env = {})
      : program({"--headless", "--port", "0"}, std::move(env)) {
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("no URL line; output:\n" + program.output());
    url = *qm::e2e::HeadlessUrl::parse(*line);
  }
  nlohmann::json ok(const std::string& command, const nlohmann::json& args) const {
    httplib::Client c("127.0.0.1", url.port);
    c.set_read_timeout(30, 0);
    auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url.token}}, args.dump(),
                    "application/json");
    if (!r || r->status != 200) throw std::runtime_error(command + " failed: " + (r ? r->body : "no answer"));
    return nlohmann::json::parse(r->body);
  }
};

// A copy of the database after the exit: what a later start would open.
std::string integrity_and_title(const std::filesystem::path& app_data, const std::string& id) {
  qm::test::TempFolder copy;
  std::filesystem::copy_file(app_data / "data.db", copy / "data.db");
  auto pool = qm::db::Pool::open((copy / "data.db").string());
  auto check = pool->query_scalar<std::string>("PRAGMA integrity_check");
  auto title = pool->query_scalar<std::string>("SELECT title FROM conversations WHERE id = ?", id);
  return check + " " + title;
}

}  // namespace

TEST(ExitProgram, WithNoEngineOpenTheExitPassLogsNothing) {
  Headless h;
  auto code = h.program.stop(SIGTERM, 30s);
  ASSERT_TRUE(code.has_value()) << "did not end";
  EXPECT_EQ(*code, 0);
  const std::string log = h.program.log_output();
  EXPECT_NE(log.find("Application exiting, cleaning up bash sessions"), std::string::npos);
  EXPECT_EQ(log.find("Exit sync"), std::string::npos) << log;
}

// The engine job hangs through the exit (the test fault hook): the exit gives up at 20 s,
// stops the job, and the program ends with its database whole.
TEST(ExitProgram, AnExitDuringAHungEngineJobEndsWithinTheLimit) {
  Headless h(std::map<std::string, std::string>{{"QUILLMERE_TEST_SYNC_EXIT_HANG", "1"}});
  auto made = h.ok("create_conversation", {{"req", {{"title", "Written before the exit"}}}});
  const std::string id = made.at("id").get<std::string>();
  // 20 s of the limit, the job's grace and the runtime's bounded wait, with room to spare.
  auto code = h.program.stop(SIGTERM, 45s);
  ASSERT_TRUE(code.has_value()) << "did not end";
  EXPECT_EQ(*code, 0);
  const std::string log = h.program.log_output();
  EXPECT_NE(log.find("Exit sync pass exceeded 20s"), std::string::npos) << log;
  EXPECT_EQ(log.find("Exit sync job still running"), std::string::npos) << "the stopped job ended in its grace";
  EXPECT_EQ(integrity_and_title(h.program.app_data(), id), "ok Written before the exit");
}
