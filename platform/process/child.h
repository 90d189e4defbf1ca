#pragma once
// Child processes: started from an argv (never through a shell), with an explicit environment,
// a working folder, pipes for the standard streams, and a process group of their own so that
// ending a child ends everything it started. Every wait takes a token and a deadline.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"

struct pollfd;

namespace qm::proc {

using rt::CancellationToken;
using rt::Deadline;
using rt::kNoDeadline;
using rt::WaitStatus;

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up in the child's PATH (or, when the
  // child has none, this process's PATH).
  std::vector<std::string> argv;
  // The child's environment. Nothing of this process's environment is passed unless
  // inherit_env is set; then `env` adds to and overrides it.
  std::map<std::string, std::string> env;
  bool inherit_env = false;
  std::optional<std::filesystem::path> cwd;
  // A stream that is not piped is connected to /dev/null.
  bool pipe_stdin = true;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  // When set, the group is ended once the child has run this long (checked by every wait).
  std::optional<std::chrono::milliseconds> time_limit;
  // Between SIGTERM and SIGKILL when the group is ended.
  std::chrono::milliseconds kill_grace{2000};
  // When set (3 or more), the child finds at this descriptor the read end of a pipe whose only
  // write end this Child holds, close-on-exec so that no other program inherits it. The child
  // reads end of file once the Child is dropped or released, or once this program ends in any
  // way (kill -9 and a re-exec included): a child that must not outlive the program watches it.
  std::optional<int> lifeline_fd;
  // Started from the process's spawning thread (spawning_thread.h) instead of the calling one,
  // so that a parent-death signal the child arms fires when the program ends, not when the
  // calling thread does.
  bool outlive_calling_thread = false;
};

struct ExitStatus {
  std::optional<int> code;    // exited normally with this code
  std::optional<int> signal;  // ended by this signal
  bool timed_out = false;     // ended because the time limit passed
  bool success() const { return code && *code == 0; }
};

enum class Stream { Stdout, Stderr };

struct Chunk {
  Stream stream;
  std::string data;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// One thread may write standard input while another reads the output; other calls are not
// made from two threads at once.
class Child {
 public:
  // Errors: "empty argv", "program not found: NAME", or the failing call and its reason.
  static std::expected<Child, std::string> spawn(const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends the group (SIGTERM, then SIGKILL after the grace period) if the child still runs,
  // and reaps it.
  ~Child();

  pid_t pid() const { return pid_; }  // also the id of its process group

  // Writes all of `data` to the child's standard input. False when the child closed it (or the
  // wait ended: check the token and deadline).
  bool write_stdin(std::string_view data, const CancellationToken& token,
                   Deadline deadline = kNoDeadline);
  void close_stdin();

  // The next piece of output from either stream, as it arrives. WaitStatus::Closed once both
  // streams have ended. When the time limit passes, the group is ended and reading goes on
  // until the streams close.
  // With `until_exit`, reading also ends (Closed) once the child itself has exited and nothing
  // is left to read, even while programs it left in the background keep the pipes open.
  std::expected<Chunk, WaitStatus> read(const CancellationToken& token,
                                        Deadline deadline = kNoDeadline, bool until_exit = false);

  // Waits for the child to exit (it does not wait for background members of its group).
  std::expected<ExitStatus, WaitStatus> wait(const CancellationToken& token,
                                             Deadline deadline = kNoDeadline);
  std::optional<ExitStatus> try_wait();

  // Reads both streams to their end, then waits for the exit. On cancellation or the deadline
  // the group is ended before returning the status.
  std::expected<Output, WaitStatus> wait_output(const CancellationToken& token,
                                                Deadline deadline = kNoDeadline);

  // SIGTERM to the whole group, SIGKILL to whatever is left after the grace period; reaps the
  // child. Safe to call more than once.
  void kill_group();
  // Sends `sig` to the whole group without waiting (a request, for callers that must not
  // block); nothing happens once the group is gone.
  void signal_group(int sig);
  // Gives the child up: closes this side's pipes (the lifeline too) and leaves the process
  // running, neither ended nor reaped by this object (for a child that must outlive this
  // program).
  void release();

 private:
  Child() = default;
  void close_all();
  Deadline limit_deadline() const;
  bool check_time_limit();  // ends the group when the limit passed; true if it did
  // poll()s `fds` plus the wake pipe until an event, the deadline or cancellation.
  enum class PollEnd { Ready, Cancelled, TimedOut };
  PollEnd poll_fds(::pollfd* fds, int n, const CancellationToken& token, Deadline deadline);
  void record_status(int wstatus);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int wake_r_ = -1, wake_w_ = -1;
  int lifeline_ = -1;  // write end of the lifeline pipe; never written
  bool reaped_ = false;
  bool timed_out_ = false;
  ExitStatus status_;
  rt::Clock::time_point started_{};
  std::optional<std::chrono::milliseconds> time_limit_;
  std::chrono::milliseconds grace_{2000};
  bool prefer_err_ = false;  // alternate between the streams so neither starves
};

// Starts a child, closes its standard input, and collects its output and exit status.
std::expected<Output, std::string> run(SpawnOptions options, const CancellationToken& token,
                                       Deadline deadline = kNoDeadline);

}  // namespace qm::proc
