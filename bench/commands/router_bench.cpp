// Dispatch of a trivial command through the real program's headless bridge, from many callers
// at once. Starts build/quillmere --headless once with a private HOME and reads its URL line.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Measures how fast one headless quillmere process answers HTTP commands sent by one or sixteen
// benchmark threads. The first thread to need the process forks it, reads its output up to the URL
// line and takes the port and bearer token from there; later callers share that process until the
// benchmark exits. Each thread then builds its own curl handle, posts an empty JSON object per
// iteration and stops with an error on an unexpected status.
struct HeadlessProgram {
  pid_t pid = -1;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string token;
  std::filesystem::path home;

  HeadlessProgram() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
      std::string exe = std::string(QM_BINARY_DIR) + "/quillmere";
      execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit keeps the forked child from running the parent's exit
      // handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    // The parent must drop its write end, or fgets would never see end of file when the child dies
    // before printing the line.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    while (fgets(line, sizeof line, f)) {
      std::string s(line);
      const std::string key = "QUILLMERE_HEADLESS_URL=http://127.0.0.1:";
      if (s.rfind(key, 0) != 0) continue;
      // stoi stops at the first non-digit, so "5173/?token=ab" after the key gives port 5173, and
      // the token is what follows "token=".
      port = std::stoi(s.substr(key.size()));
      token = s.substr(s.find("token=") + 6);
      while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
      break;
    }
    if (port == 0) throw std::runtime_error("the program printed no URL line");
  }
  ~HeadlessProgram() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Wait for the exit first, so the process is gone before its home directory is deleted.
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

HeadlessProgram& program() {
  // Initialisation of a local static is thread-safe: sixteen threads arriving together still start
  // one process.
  static HeadlessProgram p;
  return p;
}

// One kept-alive connection per calling thread, as a page keeps its connection.
class Caller {
 public:
  explicit Caller(const HeadlessProgram& p) : curl_(curl_easy_init()) {
    auth_ = curl_slist_append(nullptr, ("Authorization: Bearer " + p.token).c_str());
    auth_ = curl_slist_append(auth_, "Content-Type: application/json");
    base_ = "http://127.0.0.1:" + std::to_string(p.port) + "/ipc/";
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, auth_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(std::string(s * n, ' '));
      return s * n;
    });
    // curl keeps this address, so a Caller must stay where it was constructed.
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Caller() {
    curl_slist_free_all(auth_);
    curl_easy_cleanup(curl_);
  }
  long call(const std::string& command) {
    body_.clear();
    std::string url = base_ + command;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, "{}");
    // A transport failure gives -1, which matches no HTTP status and so ends the run in run_calls.
    if (curl_easy_perform(curl_) != CURLE_OK) return -1;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  CURL* curl_;
  curl_slist* auth_ = nullptr;
  std::string base_;
  std::string body_;
};

void run_calls(benchmark::State& state, const std::string& command, long expected_status) {
  static std::once_flag once;
  // Global set-up has to come before the first curl_easy_init, which the Caller below performs.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Caller caller(program());
  for (auto _ : state) {
    long status = caller.call(command);
    if (status != expected_status) {
      state.SkipWithError(("unexpected status " + std::to_string(status)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A synchronous command, answered on the bridge's own thread.
void BM_TrivialCommandThroughHeadlessBridge(benchmark::State& state) {
  run_calls(state, "is_keychain_available", 200);
}
BENCHMARK(BM_TrivialCommandThroughHeadlessBridge)->Threads(1)->Threads(16)->UseRealTime();

// A scheduled command: the answer comes back from the command executor.
void BM_ScheduledCommandThroughHeadlessBridge(benchmark::State& state) {
  run_calls(state, "generate_keypair", 200);
}
BENCHMARK(BM_ScheduledCommandThroughHeadlessBridge)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
