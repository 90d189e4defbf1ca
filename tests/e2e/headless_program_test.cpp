// The real program through its headless bridge: the contract outside checks rely on, and the
// access rules of the plug-in commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "src/db/sqlite/db.h"
#include "tests/e2e/program.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

using namespace qm::e2e;
using namespace std::chrono_literals;

namespace {

struct Headless {
  Program program;
  HeadlessUrl url;
  explicit Headless(std::map<std::string, std::string> env = {})
      : program({"--headless", "--port", "0"}, std::move(env)) {
    auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
    if (!line) throw std::runtime_error("no URL line; output:\n" + program.output());
    url = *HeadlessUrl::parse(*line);
  }
  httplib::Result post(const std::string& command, const std::string& body = "{}") const {
    httplib::Client c("127.0.0.1", url.port);
    c.set_read_timeout(30, 0);
    return c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url.token}}, body,
                  "application/json");
  }
};

// The start of an event stream, up to and with its first block that carries an id.
std::string stream_start(const HeadlessUrl& url, const std::string& last_event_id = "") {
  httplib::Client c("127.0.0.1", url.port);
  c.set_read_timeout(30, 0);
  httplib::Headers headers;
  if (!last_event_id.empty()) headers.emplace("Last-Event-ID", last_event_id);
  std::string got;
  c.Get(("/events?token=" + url.token).c_str(), headers, [&](const char* data, std::size_t len) {
    got.append(data, len);
    auto id = got.find("id: ");
    return id == std::string::npos || got.find("\n\n", id) == std::string::npos;
  });
  return got;
}

TEST(HeadlessProgram, PrintsOneUrlLineAndAnswersCommands) {
  Headless h;
  EXPECT_EQ(h.url.token.size(), 43u);
  auto r = h.post("is_keychain_available");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto v = nlohmann::json::parse(r->body);
  EXPECT_TRUE(v.is_boolean());

  auto missing = h.post("no_such_command");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(nlohmann::json::parse(missing->body), "Command no_such_command not found");

  // Standard output carries exactly the URL line, even after start-up logged and commands ran;
  // the log goes to standard error.
  EXPECT_EQ(h.program.output(), "QUILLMERE_HEADLESS_URL=http://127.0.0.1:" + std::to_string(h.url.port) +
                                    "/?token=" + h.url.token + "\n");
}

TEST(HeadlessProgram, WindowThemeWithoutAWindow) {
  // No native frame: a theme choice is checked and accepted, and the frame reads as light.
  Headless h;
  const struct {
    std::string command, body;
    int status;
    nlohmann::json answer;
  } cases[] = {
      {"plugin:window%7Cset_theme", R"({"label":"main","value":"dark"})", 200, nullptr},
      {"plugin:window%7Cset_theme", R"({"label":"main","value":null})", 200, nullptr},
      {"plugin:window%7Cset_theme", R"({"value":"light"})", 200, nullptr},
      {"plugin:window%7Cset_theme", R"({"value":"purple"})", 400,
       "unknown theme `purple`, expected `light`, `dark` or null"},
      {"plugin:window%7Cset_theme", R"({"label":"other","value":"dark"})", 400,
       "window not found: other"},
      {"plugin:window%7Ctheme", R"({"label":"main"})", 200, "light"},
      // Granted by the access table, but not a command the shell has.
      {"plugin:window%7Ctitle", "{}", 400, "Command plugin:window|title not found"},
      {"plugin:window%7Cclose", "{}", 400, "Command plugin:window|close not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = h.post(c.command, c.body);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command << " " << c.body << " " << r->body;
    EXPECT_EQ(nlohmann::json::parse(r->body), c.answer) << c.command << " " << c.body;
  }
}

TEST(HeadlessProgram, AccessRules) {
  Headless h;
  struct Case {
    std::string command, body;
    int status;
    std::string error;  // empty: any answer
  };
  const Case cases[] = {
      {"plugin:process%7Cexit", "{}", 400, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:opener%7Copen_path", R"({"path":"/etc/passwd"})", 400,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:fs%7Csize", R"({"path":"/etc/passwd"})", 400,
       "Command plugin:fs|size not allowed by ACL"},
      {"plugin:opener%7Copen_url", R"({"url":"file:///etc/passwd"})", 400,
       "Not allowed to open url file:///etc/passwd"},
      {"plugin:fs%7Cread_text_file", R"({"path":"/etc/passwd"})", 400,
       "forbidden path: /etc/passwd"},
      {"plugin:dialog%7Cmessage", R"({"message":"hi"})", 400,
       "dialogs need the application window; none is open"},
      // A name is percent-decoded once: "%255F" is "%5F", not "_".
      {"detect%255Flanguage", R"({"text":"hello"})", 400, "Command detect%5Flanguage not found"},
  };
  for (const auto& c : cases) {
    auto r = h.post(c.command, c.body);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command << " " << r->body;
    EXPECT_EQ(nlohmann::json::parse(r->body), c.error) << c.command;
  }
  // A file inside the application-data folder is readable through the fs plug-in.
  const auto inside = h.program.app_data() / "deep/er/note.txt";
  std::filesystem::create_directories(inside.parent_path());
  { std::ofstream(inside) << "inside"; }
  auto ok = h.post("plugin:fs%7Cread_text_file", nlohmann::json({{"path", inside.string()}}).dump());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(nlohmann::json::parse(ok->body), "inside");

  // The refused exit left the program running: it still answers.
  auto alive = h.post("is_keychain_available");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
}

TEST(HeadlessProgram, TokenAndHostAreRequired) {
  Headless h;
  httplib::Client c("127.0.0.1", h.url.port);
  auto no_token = c.Post("/ipc/is_keychain_available", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  auto page_no_token = c.Get("/");
  ASSERT_TRUE(page_no_token);
  EXPECT_EQ(page_no_token->status, 401);
  auto foreign = c.Post("/ipc/is_keychain_available",
                        {{"Authorization", "Bearer " + h.url.token}, {"Host", "evil.example"}},
                        "{}", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  auto page = c.Get(("/?token=" + h.url.token).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  // Every script the build put into the interface is named by its hash (line ends as LF).
  int scripts = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(qm::test::binary_dir() / "ui-dist")) {
    if (e.path().extension() != ".js") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf.push_back(text[i]);
    auto digest = qm::crypto::sha256(lf);
    const std::string hash = "'sha256-" + qm::crypto::base64_encode(qm::crypto::ByteView(digest.data(), digest.size())) + "'";
    EXPECT_NE(csp.find(hash), std::string::npos) << e.path() << " " << csp;
    ++scripts;
  }
  EXPECT_GT(scripts, 0);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
}

TEST(HeadlessProgram, TerminationRunsTheExitHandlerAndEndsCleanly) {
  Headless h;
  auto code = h.program.stop(SIGTERM, 30s);
  ASSERT_TRUE(code.has_value()) << "did not end";
  EXPECT_EQ(*code, 0);
  EXPECT_NE(h.program.log_output().find("Application exiting"), std::string::npos);
}

TEST(HeadlessProgram, RestartStartsTheProgramAnewWithANewToken) {
  Headless h;
  // Where a page's event stream stood before the restart.
  const std::string before = stream_start(h.url);
  const auto at = before.find("id: ");
  ASSERT_NE(at, std::string::npos) << before;
  const std::string position = before.substr(at + 4, before.find('\n', at) - at - 4);
  auto r = h.post("plugin:process%7Crestart");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // The same process re-executes itself: a second URL line with a fresh token.
  std::optional<HeadlessUrl> second;
  qm::test::wait_until(
      [&] {
        const std::string out = h.program.output();
        auto at = out.rfind("QUILLMERE_HEADLESS_URL=");
        auto nl = out.find('\n', at);
        if (at != out.find("QUILLMERE_HEADLESS_URL=") && nl != std::string::npos)
          second = HeadlessUrl::parse(out.substr(at, nl - at));
        return second.has_value();
      },
      60s, 100ms);
  ASSERT_TRUE(second) << h.program.output();
  EXPECT_NE(second->token, h.url.token);
  EXPECT_NE(h.program.log_output().find("Application exiting"), std::string::npos);
  h.url = *second;
  auto alive = h.post("is_keychain_available");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  // The new run's events are not the old one's: a page that resumes from before is told it
  // missed what came meanwhile.
  const std::string after = stream_start(h.url, position);
  EXPECT_NE(after.find("event: events-missed\ndata: {}\n\n"), std::string::npos) << after;
  auto code = h.program.stop(SIGTERM, 30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

// A clean exit closes both pools: the database file alone holds everything the first start
// wrote, and no WAL data is left beside it.
TEST(HeadlessProgram, TerminationLeavesTheDatabaseCompleteInItsOwnFile) {
  Headless h;
  auto code = h.program.stop(SIGTERM, 30s);
  ASSERT_TRUE(code.has_value()) << "did not end";
  EXPECT_EQ(*code, 0) << h.program.log_output();
  const auto dir = h.program.app_data();
  for (const char* wal : {"data.db-wal", "data.local.db-wal"}) {
    std::error_code ec;
    auto size = std::filesystem::file_size(dir / wal, ec);
    EXPECT_TRUE(ec || size == 0) << wal << " keeps " << size << " bytes";
  }
  qm::test::TempFolder copy;
  std::filesystem::copy_file(dir / "data.db", copy.path() / "data.db");
  auto pool = qm::db::Pool::open((copy.path() / "data.db").string());
  struct Seeded {
    const char* sql;
    std::int64_t rows;
  };
  const Seeded seeded[] = {
      {"SELECT COUNT(*) FROM users", 1},
      {"SELECT COUNT(*) FROM providers WHERE provider_type = 'ollama'", 1},
      {"SELECT COUNT(*) FROM prompts", 17},
      {"SELECT COUNT(*) FROM model_parameter_presets", 3},
      {"SELECT COUNT(*) FROM settings WHERE key = 'default_permission_mode'", 1},
  };
  for (const auto& s : seeded) EXPECT_EQ(pool->query_scalar<std::int64_t>(s.sql), s.rows) << s.sql;
}

}  // namespace
