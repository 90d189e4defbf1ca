// How fast the real program starts, and what an idle window costs.
//
//   Trivial/Exec            exec and exit of /bin/true, the floor of any start on this machine
//   Headless/ExistingProfile exec to the QUILLMERE_HEADLESS_URL line with a profile from a
//                            previous run
//   Headless/FirstStart     the same into empty data folders (databases created and seeded)
//   Window/FirstPaint       exec to the first painted frame of the page, on a private Xvfb
//   Window/IdleMemory       proportional set size (Pss) of the program and its WebKit
//                           processes once the page has painted and settled
//
// Each timed case reports the median of 20 runs (mean and spread beside it). Building this
// benchmark builds the program; QUILLMERE_BENCH_PROGRAM points it at another build instead.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 20;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A child in its own process group with standard output on a pipe; ending it ends the group
// (the window's WebKit processes too).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      const auto until = Clock::now() + 20s;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
      ::kill(-pid_, SIGKILL);  // anything of the group left behind
    }
    if (out_ >= 0) ::close(out_);
  }
  pid_t pid() const { return pid_; }

  // The next line of standard output; nothing on end of output or timeout.
  std::optional<std::string> read_line(std::chrono::seconds timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads standard output until a line starts with `prefix`; false on end of output or timeout.
  bool wait_for_line(const std::string& prefix, std::chrono::seconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      auto line = read_line(std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()) + 1s);
      if (!line) return false;
      if (line->rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  int wait_exit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

// QUILLMERE_BENCH_PROGRAM measures another build of the program (an older one, to compare).
std::string program() {
  const char* other = ::getenv("QUILLMERE_BENCH_PROGRAM");
  return other && *other ? other : std::string(QM_BINARY_DIR) + "/quillmere";
}

std::map<std::string, std::string> program_env(const fs::path& root) {
  fs::create_directories(root / "home");
  fs::create_directories(root / "data");
  const char* path = ::getenv("PATH");
  return {{"HOME", (root / "home").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_RUNTIME_DIR", root.string()},
          {"QUILLMERE_TEST_MOCK_KEYRING", "1"},
          {"NO_COLOR", "1"},
          {"PATH", path ? path : "/usr/bin:/bin"}};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TrivialExec(benchmark::State& state) {
  for (auto _ : state) {
    auto start = Clock::now();
    Child c({"/bin/true"}, {});
    c.wait_exit();
    state.SetIterationTime(seconds_since(start));
  }
}

// One headless start into `root`, timed from exec to the URL line.
bool headless_start(benchmark::State& state, const fs::path& root) {
  auto env = program_env(root);
  auto start = Clock::now();
  Child c({program(), "--headless"}, env);
  if (!c.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s)) {
    state.SkipWithError("the program printed no URL line");
    return false;
  }
  state.SetIterationTime(seconds_since(start));
  return true;
}

void BM_HeadlessExistingProfile(benchmark::State& state) {
  TempDir root;
  {  // the profile: one start beforehand
    Child c({program(), "--headless"}, program_env(root.path));
    if (!c.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s)) {
      state.SkipWithError("the program printed no URL line");
      return;
    }
  }
  for (auto _ : state) {
    if (!headless_start(state, root.path)) return;
  }
}

void BM_HeadlessFirstStart(benchmark::State& state) {
  for (auto _ : state) {
    TempDir root;
    if (!headless_start(state, root.path)) return;
  }
}

// A private X server; `display` stays empty when Xvfb is missing or does not start.
struct Xvfb {
  std::optional<Child> server;
  std::string display;
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    // -displayfd writes the display number on standard output once the server is ready.
    server.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                            "1280x1024x24", "-nolisten", "tcp"},
                   std::map<std::string, std::string>{});
    if (auto n = server->read_line(30s); n && !n->empty()) display = ":" + *n;
  }
};

std::map<std::string, std::string> window_env(const fs::path& root, const std::string& display) {
  auto env = program_env(root);
  env["DISPLAY"] = display;
  env["QUILLMERE_TEST_FIRST_PAINT"] = "1";
  return env;
}

void BM_WindowFirstPaint(benchmark::State& state) {
  Xvfb x;
  if (x.display.empty()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  TempDir root;
  {  // the profile: one start beforehand, so the figure is the window's, not the databases'
    Child c({program()}, window_env(root.path, x.display));
    if (!c.wait_for_line("QUILLMERE_FIRST_PAINT", 120s)) {
      state.SkipWithError("the window reported no paint");
      return;
    }
  }
  for (auto _ : state) {
    auto start = Clock::now();
    Child c({program()}, window_env(root.path, x.display));
    if (!c.wait_for_line("QUILLMERE_FIRST_PAINT", 120s)) {
      state.SkipWithError("the window reported no paint");
      return;
    }
    state.SetIterationTime(seconds_since(start));
  }
}

// Pss of one process in kB, from /proc/PID/smaps_rollup; 0 when it is gone.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

struct Proc {
  pid_t pid;
  std::string name;
};

// `root` and every process below it (WebKit's network and web processes).
std::vector<Proc> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state_char;
    pid_t ppid = 0;
    rest >> state_char >> ppid;
    const pid_t pid = std::stoi(n);
    children[ppid].push_back(pid);
    names[pid] = text.substr(open + 1, close - open - 1);
  }
  std::vector<Proc> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    out.push_back({p, names[p]});
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return out;
}

void BM_WindowIdleMemory(benchmark::State& state) {
  Xvfb x;
  if (x.display.empty()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  TempDir root;
  double total = 0, program_mb = 0, network = 0, web = 0;
  for (auto _ : state) {
    Child c({program()}, window_env(root.path, x.display));
    if (!c.wait_for_line("QUILLMERE_FIRST_PAINT", 120s)) {
      state.SkipWithError("the window reported no paint");
      return;
    }
    // Idle: what stays once start-up work and the first paint are over.
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    total = program_mb = network = web = 0;
    for (const auto& p : process_tree(c.pid())) {
      const double mb = pss_kb(p.pid) / 1024.0;
      total += mb;
      if (p.pid == c.pid()) program_mb += mb;
      else if (p.name.find("Network") != std::string::npos) network += mb;
      else if (p.name.find("Web") != std::string::npos) web += mb;
    }
    state.SetIterationTime(1);
  }
  state.counters["pss_total_MB"] = total;
  state.counters["pss_program_MB"] = program_mb;
  state.counters["pss_network_MB"] = network;
  state.counters["pss_web_MB"] = web;
}

}  // namespace

BENCHMARK(BM_TrivialExec)->Name("Trivial/Exec")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeadlessExistingProfile)->Name("Headless/ExistingProfile")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeadlessFirstStart)->Name("Headless/FirstStart")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
BENCHMARK(BM_WindowFirstPaint)->Name("Window/FirstPaint")->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly(true);
// Argument: seconds of idle after the first paint before reading the sizes.
BENCHMARK(BM_WindowIdleMemory)->Name("Window/IdleMemory")->UseManualTime()->Iterations(1)
    ->Arg(5);
