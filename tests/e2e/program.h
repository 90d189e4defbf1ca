#pragma once
// Runs the real program as a child for the end-to-end tests and benchmarks: private HOME and
// data folders, the in-memory key store, output drained on a thread so the child never blocks
// on a full pipe.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child.h"
#include "tests/support/build_paths.h"

namespace qm::e2e {

// QUILLMERE_BENCH_PROGRAM runs another build of the program (a benchmark's "before" figures).
inline std::string program_path() {
  if (const char* other = getenv("QUILLMERE_BENCH_PROGRAM"); other && *other) return other;
  return (qm::test::binary_dir() / "quillmere").string();
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-e2e-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class Program {
 public:
  // `argv` without the program itself when `prefix` is empty; with a prefix (xvfb-run ...) the
  // program's path follows the prefix.
  // Without `console`, the program's standard error goes to /dev/null, as a desktop launcher's
  // does, and log_output() reads the day's log file instead: a benchmark's own reader then does
  // not wake for every record on the cores it shares with the program.
  Program(std::vector<std::string> args, std::map<std::string, std::string> env = {},
          std::vector<std::string> prefix = {}, bool console = true)
      : console_(console) {
    home_ = root_.path / "home";
    data_ = root_.path / "data";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(data_);
    proc::SpawnOptions o;
    o.argv = prefix;
    o.argv.push_back(program_path());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", home_.string()},
             {"XDG_DATA_HOME", data_.string()},
             {"XDG_RUNTIME_DIR", root_.path.string()},
             {"QUILLMERE_TEST_MOCK_KEYRING", "1"},
             {"NO_COLOR", "1"},
             {"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
    // A sanitizer build of the program reads its options from these: without them its reports
    // would neither stop it nor go where scripts/test collects them, and its suppressions
    // would not apply.
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = getenv(name)) o.env[name] = value;
    for (auto& [k, v] : env) o.env[k] = v;
    o.pipe_stdin = false;
    o.pipe_stderr = console;
    auto c = proc::Child::spawn(o);
    if (!c) throw std::runtime_error("cannot start the program: " + c.error());
    child_.emplace(std::move(*c));
    reader_ = std::thread([this] { drain(); });
  }

  ~Program() {
    if (child_) child_->kill_group();
    if (reader_.joinable()) reader_.join();
  }

  std::filesystem::path app_data() const { return data_ / "app.quillmere.desktop"; }
  pid_t pid() const { return child_->pid(); }

  // The first stdout line that starts with `prefix`, waiting up to `timeout`.
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      std::size_t pos = 0;
      while (pos < out_.size()) {
        std::size_t nl = out_.find('\n', pos);
        if (nl == std::string::npos) break;
        if (out_.compare(pos, prefix.size(), prefix) == 0) {
          found = out_.substr(pos, nl - pos);
          return true;
        }
        pos = nl + 1;
      }
      return closed_;
    });
    return found;
  }

  // Sends `sig` and waits for the program to end; its exit code, or nothing on a timeout.
  std::optional<int> stop(int sig, std::chrono::milliseconds timeout) {
    ::kill(child_->pid(), sig);
    return wait_exit(timeout);
  }

  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, timeout, [&] { return closed_; });
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    proc::CancellationToken token;
    auto st = child_->wait(token, deadline);
    if (!st) return std::nullopt;
    if (st->code) return *st->code;
    return 128 + st->signal.value_or(0);
  }

  // What the program wrote to standard output (only the URL line in headless mode).
  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }

  // What it wrote to standard error: the console log records (without the console, the
  // records of its log files, oldest file first).
  std::string log_output() {
    if (!console_) {
      std::vector<std::filesystem::path> files;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(app_data() / "logs", ec))
        if (e.path().filename().string().starts_with("quillmere-backend")) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      std::string all;
      for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      return all;
    }
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  void drain() {
    proc::CancellationToken token;
    for (;;) {
      auto chunk = child_->read(token);
      std::lock_guard lock(mutex_);
      if (!chunk) {
        closed_ = true;
        cv_.notify_all();
        return;
      }
      if (chunk->stream == proc::Stream::Stdout) out_ += chunk->data;
      else err_ += chunk->data;
      cv_.notify_all();
    }
  }

  bool console_ = true;
  TempDir root_;
  std::filesystem::path home_, data_;
  std::optional<proc::Child> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool closed_ = false;
};

// The headless bridge's address parts from its line.
struct HeadlessUrl {
  std::string url, token;
  int port = 0;
  static std::optional<HeadlessUrl> parse(const std::string& line) {
    const std::string key = "QUILLMERE_HEADLESS_URL=";
    if (line.rfind(key, 0) != 0) return std::nullopt;
    HeadlessUrl u;
    u.url = line.substr(key.size());
    const std::string head = "http://127.0.0.1:";
    if (u.url.rfind(head, 0) != 0) return std::nullopt;
    u.port = std::stoi(u.url.substr(head.size()));
    auto t = u.url.find("/?token=");
    if (t == std::string::npos) return std::nullopt;
    u.token = u.url.substr(t + 8);
    return u;
  }
};

}  // namespace qm::e2e
