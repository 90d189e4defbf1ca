// The real program, started headless as a child process in private HOME and data folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <chrono>
#include <httplib.h>

#include "tests/app/test_support.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/http_server.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

// The program in private HOME, data and cache folders under `root`, with this process's
// environment otherwise (less the display when `no_display`).
std::unique_ptr<qm::test::ChildProcess> start(const fs::path& root, std::vector<std::string> args,
                                              bool no_display = false) {
  qm::test::ChildOptions o;
  // The environment is copied by hand below, because inheriting it would bring the developer's own
  // folders into the child.
  o.inherit_env = false;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    // Dropping every XDG_ variable, not just the two set below, sends the remaining ones back to
    // their defaults. The equals sign in `HOME=` keeps other variables whose names merely begin
    // with HOME.
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    if (no_display && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
    auto eq = v.find('=');
    // Splits at the first equals sign, so `A=b=c` becomes the name A with the value `b=c`. An
    // entry without one is left out.
    if (eq != std::string_view::npos) o.env.emplace(v.substr(0, eq), std::string(v.substr(eq + 1)));
  }
  o.env["HOME"] = (root / "home").string();
  o.env["XDG_DATA_HOME"] = (root / "data").string();
  o.env["XDG_CACHE_HOME"] = (root / "cache").string();
  o.env["QUILLMERE_TEST_MOCK_KEYRING"] = "1";
  o.env["NO_COLOR"] = "1";
  // Just the home folder is made here. The data folder is left to the program, so a test can take
  // its absence as proof that no set-up step ran.
  fs::create_directories(root / "home");
  o.argv = std::move(args);
  // The program's path goes in front after the caller's arguments have been moved in, so callers
  // pass options without it.
  o.argv.insert(o.argv.begin(), (qm::test::binary_dir() / "quillmere").string());
  return std::make_unique<qm::test::ChildProcess>(o);
}

// The day in local time, as the log file's name carries it. Using UTC here would look for the
// wrong file during part of the day in most time zones.
std::string today_local() {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// Must stay relative, because joining an absolute path to a folder would discard that folder. Its
// `data` part is the XDG_DATA_HOME that start() sets under the same root.
const fs::path kAppDir = "data/app.quillmere.desktop";

}  // namespace

TEST(FirstStart, EmptyHomeGetsItsFoldersLogAndServesThePage) {
  qm::test::TempFolder tmp;
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The real port is
  // read from the URL line.
  auto child = start(tmp.path(), {"--headless", "--port", "0"});
  const std::string key = "QUILLMERE_HEADLESS_URL=";
  // When the line never comes, value_or supplies the bare key, and cutting off the key's length
  // leaves an empty string. The assertion below then fails and shows the child's output.
  std::string url = child->wait_for_line(key, std::chrono::seconds(60)).value_or(key).substr(key.size());
  ASSERT_FALSE(url.empty()) << "stdout:\n" << child->out() << "\nstderr:\n" << child->err();

  auto app = tmp.path() / kAppDir;
  EXPECT_TRUE(fs::is_directory(app));
  EXPECT_TRUE(fs::is_directory(app / "attachments/files"));
  EXPECT_TRUE(fs::is_directory(app / "attachments/fetch"));
  EXPECT_TRUE(fs::exists(app / "data.db"));
  auto log = app / "logs" / ("quillmere-backend." + today_local());
  // The program writes its file beside the threads that log: the start's records may land a
  // moment after the URL line.
  std::string text;
  // A poll may come before the file exists, and then counts as empty text. The result of the wait
  // is not checked, as the assertions that follow report a timeout with more detail.
  qm::test::wait_until([&] {
    text = fs::is_regular_file(log) ? qm::test::read_file(log) : "";
    return text.find("Database path: ") != std::string::npos;
  }, std::chrono::seconds(10), std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::is_regular_file(log)) << log;
  EXPECT_NE(text.find("Application starting"), std::string::npos) << text;
  EXPECT_NE(text.find("Database path: " + (app / "data.db").string()), std::string::npos);

  // The page comes with its policy; a plug-in command outside the grant is refused.
  auto port_start = url.find(':', 7) + 1;
  // The search for the colon starts at index 7, just past the scheme and its two slashes, so it
  // finds the one before the port. stoi stops at the first character that is not a digit.
  int port = std::stoi(url.substr(port_start));
  // Skips the six characters of `token=` and takes everything to the end, so the token has to be
  // the last thing in the URL.
  std::string token = url.substr(url.find("token=") + 6);
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(10, 0);
  auto page = cli.Get("/?token=" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto csp = page->get_header_value("Content-Security-Policy");
  // The check ends before the hash itself, so a changed page script does not break the test. The
  // style check below includes the closing semicolon, which proves that nothing follows in that
  // directive.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  // The page takes the token from its query, while the IPC calls carry it as a bearer header.
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  // `%7C` is the encoded bar between plug-in and command, which comes back decoded in the error
  // text.
  auto refused = cli.Post("/ipc/plugin:process%7Cexit", auth, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "\"Command plugin:process|exit not allowed by ACL\"");

  // Granted plug-in commands work within the scopes the access table gives them.
  std::ofstream(app / "notes.txt") << "hello scope";
  // Lies in the temporary root, one step outside the program's own folder. It exists and can be
  // read, so a refusal must come from the scope and not from the file system.
  std::ofstream(tmp.path() / "outside.txt") << "private";
  struct Call {
    std::string command;
    std::string body;
    int status;
    std::string contains;
  };
  // The two kinds of refusal differ in their text: `forbidden path` means the command is granted
  // but its argument lies outside the scope, while `not allowed by ACL` means the command itself
  // is not granted. The paths are pasted into the JSON unescaped, so they must hold no quotes or
  // backslashes.
  const Call calls[] = {
      {"plugin:fs%7Cread_text_file", R"({"path": ")" + (app / "notes.txt").string() + R"("})", 200,
       "hello scope"},
      {"plugin:fs%7Cread_text_file", R"({"path": ")" + (tmp.path() / "outside.txt").string() + R"("})",
       400, "forbidden path: " + (tmp.path() / "outside.txt").string()},
      {"plugin:opener%7Copen_url", R"({"url": "file:///etc/passwd"})", 400,
       "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener%7Copen_path", R"({"path": "/etc"})", 400,
       "Command plugin:opener|open_path not allowed by ACL"},
  };
  for (const auto& c : calls) {
    auto r = cli.Post("/ipc/" + c.command, auth, c.body, "application/json");
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command << " " << r->body;
    EXPECT_NE(r->body.find(c.contains), std::string::npos) << c.command << " " << r->body;
  }

  child->signal(SIGTERM);
  // Status 0 shows that the program handled the signal and left by its normal exit. A process
  // killed by SIGTERM would not return a status of its own.
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 0) << child->err();
  // Read again after the exit, because the text fetched earlier ends before the shutdown records.
  EXPECT_NE(qm::test::read_file(log).find("Application exiting, cleaning up bash sessions"),
            std::string::npos);
}

TEST(FirstStart, LogsFolderThatIsAFileEndsWithStatusOne) {
  qm::test::TempFolder tmp;
  auto app = tmp.path() / kAppDir;
  // The folder has to exist before the file can take the place of `logs`, which makes creating the
  // log folder fail.
  fs::create_directories(app);
  std::ofstream(app / "logs") << "in the way";
  auto child = start(tmp.path(), {"--headless"});
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 1) << child->err();
  EXPECT_NE(child->err().find("FATAL: Failed to initialize logger: "), std::string::npos)
      << child->err();
  EXPECT_TRUE(fs::is_regular_file(app / "logs"));
  // Searches the whole private root by name, so a log file written to some other folder as a
  // fallback is caught too.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename().string().find("quillmere-backend"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(app / "data.db")) << "no database step runs after the logger fails";
}

// A "data.db" that is a folder or not a database ends the start with status 101 and the
// database step's text; what is on disk stays as it was.
TEST(FirstStart, UnusableDatabaseFileEndsWithStatus101) {
  // This does not begin with the SQLite file header, so it cannot be opened as a database. The
  // whole content is compared after the run, which catches a partial overwrite.
  const std::string text(5000, 'x');
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "text file");
    qm::test::TempFolder tmp;
    auto app = tmp.path() / kAppDir;
    fs::create_directories(app);
    if (folder)
      fs::create_directory(app / "data.db");
    else
      std::ofstream(app / "data.db") << text;
    auto child = start(tmp.path(), {"--headless"});
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 101) << child->err();
    EXPECT_NE(child->err().find("FATAL: Failed to initialize database: "), std::string::npos)
        << child->err();
    // The address line is the signal that the page can be reached, so a failed start must not
    // print it.
    EXPECT_EQ(child->out(), "") << "no bridge address after a fatal step";
    if (folder)
      EXPECT_TRUE(fs::is_directory(app / "data.db"));
    else
      EXPECT_EQ(qm::test::read_file(app / "data.db"), text);
    EXPECT_FALSE(fs::exists(app / "data.local.db"));
  }
}

TEST(FirstStart, BadArgumentsAreRefused) {
  qm::test::TempFolder tmp;
  // 70000 is above 65535, the largest port number. Neither row asks for headless mode, yet both
  // must end with status 2, apart from the 1 and 101 of the failed starts.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        std::vector<std::string>{"--bogus"}}) {
    auto child = start(tmp.path(), args);
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 2) << child->err();
  }
  // Both rounds share one root, so this single check covers them. It names the program's own
  // folder because start() makes the home folder itself.
  EXPECT_FALSE(fs::exists(tmp.path() / kAppDir));
}

// When the shell cannot be built (the port is taken, no display for the window) the program
// ends with status 1 before any set-up step: no folder, log or database is made.
TEST(FirstStart, ShellBuildFailureEndsWithStatusOneAndTouchesNothing) {
  // Holds its port for the whole test, so the first case finds it taken.
  qm::test::HttpServer blocker({});
  const int port = blocker.port();
  struct Case {
    std::vector<std::string> args;
    bool no_display;
  };
  // The second case passes no arguments, so the program wants a window, and start() removes both
  // display variables to make that impossible.
  const Case cases[] = {
      {{"--headless", "--port", std::to_string(port)}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    qm::test::TempFolder tmp;
    auto child = start(tmp.path(), c.args, c.no_display);
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 1) << child->err();
    EXPECT_NE(child->err().find("FATAL: Failed to build application: "), std::string::npos)
        << child->err();
    EXPECT_FALSE(fs::exists(tmp.path() / "data")) << child->err();
  }
}
