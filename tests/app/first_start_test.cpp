// The real program, started headless as a child process in private HOME and data folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <httplib.h>

#include "tests/app/test_support.h"
#include "tests/support/build_paths.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
  std::string out_text, err_text;

  // Reads what is available within `ms`; returns false at end of both streams.
  void pump(int ms) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return;
    char buf[4096];
    if (fds[0].revents) {
      auto n = read(out, buf, sizeof buf);
      if (n > 0) out_text.append(buf, n);
    }
    if (fds[1].revents) {
      auto n = read(err, buf, sizeof buf);
      if (n > 0) err_text.append(buf, n);
    }
  }
  int wait_exit(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        for (int i = 0; i < 5; ++i) pump(10);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pump(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }
};

std::unique_ptr<Child> start(const fs::path& root, std::vector<std::string> args,
                             bool no_display = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
    if (no_display && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  env.push_back("QUILLMERE_TEST_MOCK_KEYRING=1");
  env.push_back("NO_COLOR=1");
  fs::create_directories(root / "home");

  std::string exe = (qm::test::binary_dir() / "quillmere").string();
  args.insert(args.begin(), exe);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  auto c = std::make_unique<Child>();
  int rc = posix_spawn(&c->pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  c->out = out[0];
  c->err = err[0];
  if (rc != 0) throw std::runtime_error("spawn failed");
  return c;
}

std::string today_local() {
  time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

const fs::path kAppDir = "data/app.quillmere.desktop";

}  // namespace

TEST(FirstStart, EmptyHomeGetsItsFoldersLogAndServesThePage) {
  qm::test::TempDir tmp;
  auto child = start(tmp.path, {"--headless", "--port", "0"});
  std::string url;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (url.empty() && std::chrono::steady_clock::now() < deadline) {
    child->pump(100);
    auto p = child->out_text.find("QUILLMERE_HEADLESS_URL=");
    if (p != std::string::npos) {
      auto e = child->out_text.find('\n', p);
      if (e != std::string::npos) url = child->out_text.substr(p + 23, e - p - 23);
    }
  }
  ASSERT_FALSE(url.empty()) << "stdout:\n" << child->out_text << "\nstderr:\n" << child->err_text;

  auto app = tmp.path / kAppDir;
  EXPECT_TRUE(fs::is_directory(app));
  EXPECT_TRUE(fs::is_directory(app / "attachments/files"));
  EXPECT_TRUE(fs::is_directory(app / "attachments/fetch"));
  EXPECT_TRUE(fs::exists(app / "data.db"));
  auto log = app / "logs" / ("quillmere-backend." + today_local());
  ASSERT_TRUE(fs::is_regular_file(log)) << log;
  auto text = qm::test::read_all(log);
  EXPECT_NE(text.find("Application starting"), std::string::npos) << text;
  EXPECT_NE(text.find("Database path: " + (app / "data.db").string()), std::string::npos);

  // The page comes with its policy; a plug-in command outside the grant is refused.
  auto port_start = url.find(':', 7) + 1;
  int port = std::stoi(url.substr(port_start));
  std::string token = url.substr(url.find("token=") + 6);
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(10, 0);
  auto page = cli.Get("/?token=" + token);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << csp;
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto refused = cli.Post("/ipc/plugin:process%7Cexit", auth, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "\"Command plugin:process|exit not allowed by ACL\"");

  // Granted plug-in commands work within the scopes the access table gives them.
  std::ofstream(app / "notes.txt") << "hello scope";
  std::ofstream(tmp.path / "outside.txt") << "private";
  struct Call {
    std::string command;
    std::string body;
    int status;
    std::string contains;
  };
  const Call calls[] = {
      {"plugin:fs%7Cread_text_file", R"({"path": ")" + (app / "notes.txt").string() + R"("})", 200,
       "hello scope"},
      {"plugin:fs%7Cread_text_file", R"({"path": ")" + (tmp.path / "outside.txt").string() + R"("})",
       400, "forbidden path: " + (tmp.path / "outside.txt").string()},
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

  kill(child->pid, SIGTERM);
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 0) << child->err_text;
  EXPECT_NE(qm::test::read_all(log).find("Application exiting, cleaning up bash sessions"),
            std::string::npos);
}

TEST(FirstStart, LogsFolderThatIsAFileEndsWithStatusOne) {
  qm::test::TempDir tmp;
  auto app = tmp.path / kAppDir;
  fs::create_directories(app);
  std::ofstream(app / "logs") << "in the way";
  auto child = start(tmp.path, {"--headless"});
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 1) << child->err_text;
  EXPECT_NE(child->err_text.find("FATAL: Failed to initialize logger: "), std::string::npos)
      << child->err_text;
  EXPECT_TRUE(fs::is_regular_file(app / "logs"));
  for (const auto& e : fs::recursive_directory_iterator(tmp.path))
    EXPECT_EQ(e.path().filename().string().find("quillmere-backend"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(app / "data.db")) << "no database step runs after the logger fails";
}

// A "data.db" that is a folder or not a database ends the start with status 101 and the
// database step's text; what is on disk stays as it was.
TEST(FirstStart, UnusableDatabaseFileEndsWithStatus101) {
  const std::string text(5000, 'x');
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "folder" : "text file");
    qm::test::TempDir tmp;
    auto app = tmp.path / kAppDir;
    fs::create_directories(app);
    if (folder)
      fs::create_directory(app / "data.db");
    else
      std::ofstream(app / "data.db") << text;
    auto child = start(tmp.path, {"--headless"});
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 101) << child->err_text;
    EXPECT_NE(child->err_text.find("FATAL: Failed to initialize database: "), std::string::npos)
        << child->err_text;
    EXPECT_EQ(child->out_text, "") << "no bridge address after a fatal step";
    if (folder)
      EXPECT_TRUE(fs::is_directory(app / "data.db"));
    else
      EXPECT_EQ(qm::test::read_all(app / "data.db"), text);
    EXPECT_FALSE(fs::exists(app / "data.local.db"));
  }
}

TEST(FirstStart, BadArgumentsAreRefused) {
  qm::test::TempDir tmp;
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        std::vector<std::string>{"--bogus"}}) {
    auto child = start(tmp.path, args);
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 2) << child->err_text;
  }
  EXPECT_FALSE(fs::exists(tmp.path / kAppDir));
}

// When the shell cannot be built (the port is taken, no display for the window) the program
// ends with status 1 before any set-up step: no folder, log or database is made.
TEST(FirstStart, ShellBuildFailureEndsWithStatusOneAndTouchesNothing) {
  httplib::Server blocker;
  int port = blocker.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  struct Case {
    std::vector<std::string> args;
    bool no_display;
  };
  const Case cases[] = {
      {{"--headless", "--port", std::to_string(port)}, false},
      {{}, true},
  };
  for (const auto& c : cases) {
    qm::test::TempDir tmp;
    auto child = start(tmp.path, c.args, c.no_display);
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(60)), 1) << child->err_text;
    EXPECT_NE(child->err_text.find("FATAL: Failed to build application: "), std::string::npos)
        << child->err_text;
    EXPECT_FALSE(fs::exists(tmp.path / "data")) << child->err_text;
  }
}
