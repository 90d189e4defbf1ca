#pragma once
// One long-lived bash process and the protocol spoken with it.
//
// The shell is started as `bash -c <driver>` (behind the sandbox wrapper when there is one) in a
// process group of its own. The driver moves the protocol pipe (the shell's standard input) to
// a private descriptor and gives the shell /dev/null as standard input, then loops: it reads a
// NUL-terminated marker and a NUL-terminated command text from the protocol pipe, evaluates the
// command in the shell itself (so cd, exports and functions persist) with the protocol
// descriptor closed, and prints the marker, the exit status and the working directory on one
// line. A command that reads standard input (cat, read) therefore sees end of file and can
// neither swallow the end line nor read the next command; a command with a syntax error (an
// unclosed quote) fails at once instead of waiting for more text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/tools/bash/launch.h"
#include "agent-core/tools/bash/output_capture.h"
#include "platform/process/child.h"
#include "platform/runtime/cancel.h"

namespace qm::bash_tool {

// What the shell last said about its working directory.
struct ShellCwdState {
  enum class Kind { NoCommandYet, Reported, Unreported };
  Kind kind = Kind::NoCommandYet;
  std::string dir;  // for Reported
};

struct CommandOutcome {
  CapturedOutput output;
  std::int32_t exit_code = 0;
  bool timed_out = false;
};

// Output chunks longer than this are handed on in parts, so a command that prints without a
// line feed never grows one buffer without bound.
inline constexpr std::size_t kMaxChunk = 65536;
inline constexpr std::size_t kStderrTail = 4096;

class BashSession {
 public:
  BashSession(BashSession&&) noexcept = default;
  BashSession& operator=(BashSession&&) noexcept = default;
  // Ends the shell's whole process group, background jobs included, without waiting long.
  ~BashSession();

  const LaunchSettings& launch() const { return launch_; }
  const ShellCwdState& cwd_state() const { return cwd_state_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  BashSession() = default;
  friend std::expected<BashSession, std::string> start_bash_session(const LaunchSettings&);
  friend std::expected<CommandOutcome, std::string> run_marked_command(BashSession&, std::string_view,
                                                                        std::chrono::milliseconds,
                                                                        const SpillConfig&,
                                                                        const rt::CancellationToken&);
  friend void shutdown_shell_process(BashSession&);
  friend bool session_is_alive(BashSession&);
  friend void request_kill(BashSession&);
  std::expected<void, std::string> handshake();
  std::string failure_report(std::string failure);
  void take_stderr(std::string_view data);

  std::unique_ptr<proc::Child> child_;
  LaunchSettings launch_;
  ShellCwdState cwd_state_;
  std::string pending_;      // output read past the last end line, for the next command
  std::string stderr_tail_;  // the last bytes written to the shell's own standard error
  bool group_ended_ = false;  // shut down: nothing left to signal
};

// "__QUILLMERE_{kind}_{nanos hex}_{pid}_{counter}__", fresh on every call.
std::string make_marker(std::string_view kind);

// Starts the shell and waits (10 s at most) for its ready line. Errors: "Failed to spawn bash:
// {}", "Init write failed: {}", "Session ended during init", "Init read failed: {}", "Session
// init timed out" (the last four with a report of the shell's standard error when it has one).
std::expected<BashSession, std::string> start_bash_session(const LaunchSettings& settings);

// Writes one command and reads until its end line or the limit. At the limit the shell's group
// is ended and the outcome is timed_out with exit code -1. When `cancel` fires the wait ends
// with the error "cancelled" and the session is left as it is (the caller ends it). Other
// errors: "Write failed: {}", "Session ended unexpectedly", "Read failed: {}".
std::expected<CommandOutcome, std::string> run_marked_command(BashSession& session, std::string_view command,
                                                              std::chrono::milliseconds limit,
                                                              const SpillConfig& spill,
                                                              const rt::CancellationToken& cancel);
inline constexpr std::string_view kCancelledRun = "cancelled";

// Ends the whole process group (SIGTERM, SIGKILL after a short grace) and reaps the shell.
void shutdown_shell_process(BashSession& session);
// True only when the shell has certainly not exited.
bool session_is_alive(BashSession& session);
// Asks the group to terminate without waiting.
void request_kill(BashSession& session);

}  // namespace qm::bash_tool
