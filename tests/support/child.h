#pragma once
// Real child processes for tests: started from an argv with this process's environment (or
// none) changed by the test, standard input fed from a string, both outputs collected on a
// thread so the child never blocks on a full pipe, and every wait bounded. The child gets a
// process group of its own, ended with everything it started when the object goes.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child.h"

namespace qm::test {

struct ChildOptions {
  using Env = std::map<std::string, std::optional<std::string>>;
  ChildOptions() = default;
  ChildOptions(std::vector<std::string> argv_, Env env_ = {}, std::string input_ = {})
      : argv(std::move(argv_)), env(std::move(env_)), input(std::move(input_)) {}

  std::vector<std::string> argv;  // argv[0]: a path, or a name looked up in the child's PATH
  // Changes to the environment: a value sets the variable, nullopt removes it.
  Env env;
  bool inherit_env = true;  // start from this process's environment; otherwise from nothing
  std::optional<std::filesystem::path> cwd;
  std::string input;  // written to standard input, which is then closed
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();  // ends the group if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far

  // Waits until `seen(out, err)` holds for the output so far, or the child ended without it,
  // or `limit` passed.
  bool wait_for_output(const std::function<bool(const std::string& out, const std::string& err)>& seen,
                       std::chrono::milliseconds limit);
  // The first whole line of standard output that starts with `prefix`.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds limit);

  // Waits for the child to exit: its exit code, or 128 + the signal that ended it; nothing when
  // `limit` passed first (the child is left running).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  std::optional<proc::ExitStatus> exit_status() const;

  void signal(int sig);  // to the child alone
  void kill();           // SIGKILL to the whole group, then waits for the child's end

 private:
  void drain();

  std::optional<proc::Child> child_;
  pid_t pid_ = -1;
  proc::CancellationToken stop_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::optional<proc::ExitStatus> status_;
  bool ended_ = false;  // the reader is done: the child exited (or could not be waited for)
};

struct ChildResult {
  int status = -1;  // the exit code; -1 when the child did not exit by itself
  std::optional<int> signal;
  bool timed_out = false;  // ended by run_child after its time limit
  std::string out;
  std::string err;
};

// Runs a child to its end; one still running after `limit` is killed with its group. A child
// that cannot start gives status -1 and the reason in `err`.
ChildResult run_child(const ChildOptions& options,
                      std::chrono::milliseconds limit = std::chrono::seconds(120));

// True when `name` is a program found in PATH.
// Gone, or a zombie waiting for a reaper that is not us: either way the process no longer runs.
bool process_ended(pid_t pid);

bool program_on_path(const std::string& name);

}  // namespace qm::test
