#include "agent-core/tools/bash/shell_session.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include <fmt/core.h>

#include "platform/text/utf8_lossy.h"

namespace qm::bash_tool {
namespace {

using namespace std::chrono;

// Where the shell finds the lifeline: a pipe this program holds open and never writes.
constexpr int kLifelineFd = 4;

// The driver the shell runs. Standard error joins standard output; the protocol pipe moves to
// descriptor 3 and standard input becomes /dev/null; each command runs with descriptor 3
// closed. `builtin` keeps the loop working when a command defines functions named read, eval
// or printf. The loop variables start with __qm_ to stay out of the way of the user's names.
//
// Before the loop a watcher is left in the background, in the shell's process group: it reads
// the lifeline, which gives end of file only when this program has dropped the session or has
// ended, however it ended (kill -9 included), and then kills the whole group, so a command
// still running (sleep 100) ends with the shell. It is disowned, so `wait` and `jobs` in the
// user's commands never see it, and it holds none of the shell's other descriptors or its
// folder. The shell itself closes the lifeline, so no command inherits it. Without a pipe at
// the lifeline's descriptor (a launcher that closed it) no watcher is started.
constexpr std::string_view kDriver =
    "exec 2>&1 3<&0 </dev/null\n"
    "if [ -p /dev/fd/4 ]; then\n"
    "  { builtin cd / && IFS= builtin read -r -d '' __qm_life <&4; builtin kill -KILL 0; } "
    "</dev/null >/dev/null 2>&1 3<&- &\n"
    "  builtin disown\n"
    "fi\n"
    "exec 4<&-\n"
    "PS1= PS2= PROMPT_COMMAND=\n"
    "while IFS= builtin read -r -d '' __qm_marker <&3 && IFS= builtin read -r -d '' __qm_command <&3; do\n"
    "  builtin eval \"$__qm_command\" 3<&-\n"
    "  builtin printf '%s%s|%s\\n' \"$__qm_marker\" \"$?\" \"${PWD//$'\\n'/?}\"\n"
    "done\n";

std::atomic<std::uint64_t> g_marker_counter{0};

// Control characters to spaces, white space collapsed, the last 1000 characters.
std::string summarize_stderr(std::string_view raw) {
  std::string text = text::utf8_lossy(raw);
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool ws = c <= 0x20 || c == 0x7F;
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      len = 2;
      if (d >= 0x80 && d <= 0x9F) ws = true;  // C1 controls
      if (d == 0x85 || d == 0xA0) ws = true;
    } else if (c >= 0xC0) {
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    }
    if (ws) {
      space = !out.empty();
    } else {
      if (space) out.push_back(' ');
      space = false;
      out.append(text, i, len);
    }
    i += len;
  }
  // The last 1000 characters.
  std::size_t chars = 0, pos = out.size();
  while (pos > 0 && chars < 1000) {
    --pos;
    if ((static_cast<unsigned char>(out[pos]) & 0xC0) != 0x80) ++chars;
  }
  return out.substr(pos);
}

std::string strip_nul(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

// Where a chunk of the pending bytes may be cut so that neither a character nor a marker that
// may still be arriving is split.
std::size_t safe_cut(std::string_view pending, std::size_t marker_len) {
  if (pending.size() < marker_len) return 0;
  return text::utf8_floor_boundary(pending, pending.size() - (marker_len - 1));
}

}  // namespace

std::string make_marker(std::string_view kind) {
  auto now = system_clock::now().time_since_epoch();
  auto nanos = now.count() < 0 ? 0 : duration_cast<nanoseconds>(now).count();
  return fmt::format("__QUILLMERE_{}_{:x}_{}_{}__", kind, static_cast<std::uint64_t>(nanos), ::getpid(),
                     g_marker_counter.fetch_add(1));
}

bool same_launch(const LaunchSettings& a, const LaunchSettings& b) {
  return a.wrapper_argv == b.wrapper_argv && a.program == b.program && a.env == b.env &&
         a.cwd.lexically_normal() == b.cwd.lexically_normal();
}

std::vector<std::string> shell_argv(const LaunchSettings& s) {
  std::vector<std::string> argv = s.wrapper_argv;
  argv.push_back(s.program);
  argv.push_back("-c");
  argv.push_back(std::string(kDriver));
  return argv;
}

BashSession::~BashSession() {
  // Dropping a session ends its group; a prompt request, the reaping is the child's.
  if (child_ && !group_ended_) child_->signal_group(SIGKILL);
  child_.reset();
}

void BashSession::take_stderr(std::string_view data) {
  stderr_tail_.append(data);
  if (stderr_tail_.size() > kStderrTail) stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
}

std::expected<BashSession, std::string> start_bash_session(const LaunchSettings& settings) {
  proc::SpawnOptions o;
  o.argv = shell_argv(settings);
  o.cwd = settings.cwd;
  if (settings.env) {
    for (const auto& [k, v] : *settings.env) o.env[k] = v;
  } else {
    o.inherit_env = true;
  }
  o.kill_grace = milliseconds(2000);
  o.lifeline_fd = kLifelineFd;
  // A sandbox launcher that dies with its parent (bubblewrap's --die-with-parent) must see the
  // program as that parent, not the turn's thread that happens to start the shell: the shell
  // is meant to outlive the turn.
  o.outlive_calling_thread = true;
  auto child = proc::Child::spawn(o);
  if (!child) return std::unexpected("Failed to spawn bash: " + child.error());
  BashSession s;
  s.child_ = std::make_unique<proc::Child>(std::move(*child));
  s.launch_ = settings;
  auto ok = s.handshake();
  if (!ok) return std::unexpected(s.failure_report(ok.error()));
  return s;
}

std::expected<void, std::string> BashSession::handshake() {
  const std::string marker = make_marker("READY");
  rt::CancellationToken none;
  const auto deadline = rt::deadline_in(seconds(10));
  if (!child_->write_stdin(marker + '\0' + '\0', none, deadline))
    return std::unexpected(std::string("Init write failed: Broken pipe"));
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line.starts_with(marker)) return {};
      continue;
    }
    auto chunk = child_->read(none, deadline, true);
    if (!chunk) {
      if (chunk.error() == rt::WaitStatus::TimedOut) return std::unexpected(std::string("Session init timed out"));
      return std::unexpected(std::string("Session ended during init"));
    }
    if (chunk->stream == proc::Stream::Stderr) {
      take_stderr(chunk->data);
    } else {
      pending_ += chunk->data;
    }
  }
}

std::string BashSession::failure_report(std::string failure) {
  rt::CancellationToken none;
  const auto deadline = rt::deadline_in(seconds(2));
  // Whatever the shell still writes to its standard error within the wait, then its exit.
  for (;;) {
    auto chunk = child_->read(none, deadline, true);
    if (!chunk) break;
    if (chunk->stream == proc::Stream::Stderr) take_stderr(chunk->data);
  }
  std::optional<int> code;
  if (auto st = child_->try_wait()) {
    if (st->code) code = *st->code;
    else if (st->signal) code = 128 + *st->signal;
  }
  std::string summary = summarize_stderr(stderr_tail_);
  std::string detail;
  if (code && !summary.empty()) detail = fmt::format("exit status {}: {}", *code, summary);
  else if (code) detail = fmt::format("exit status {}", *code);
  else detail = summary;
  if (detail.empty()) return failure;
  return fmt::format("{} ({})", failure, detail);
}

std::expected<CommandOutcome, std::string> run_marked_command(BashSession& s, std::string_view command,
                                                              std::chrono::milliseconds limit,
                                                              const SpillConfig& spill,
                                                              const rt::CancellationToken& cancel) {
  if (!s.child_) return std::unexpected(std::string("Session ended unexpectedly"));
  const std::string marker = make_marker("DONE");
  const auto deadline = rt::deadline_in(limit);
  std::string record = marker;
  record.push_back('\0');
  record += strip_nul(command);
  record.push_back('\0');
  if (!s.child_->write_stdin(record, cancel, deadline)) {
    if (cancel.is_cancelled()) return std::unexpected(std::string(kCancelledRun));
    return std::unexpected(std::string("Write failed: Broken pipe"));
  }

  OutputCapture capture(spill);
  auto push = [&](std::string_view bytes) {
    if (!bytes.empty()) capture.push(text::utf8_lossy(bytes));
  };
  std::string& pending = s.pending_;
  auto fail = [&](std::string text) -> std::expected<CommandOutcome, std::string> {
    CapturedOutput out = std::move(capture).finish();
    if (out.spill && out.location_is_path) {
      std::error_code ec;
      fs::remove(out.spill->path, ec);
    }
    return std::unexpected(std::move(text));
  };

  std::size_t scanned = 0;  // bytes of `pending` known to hold no marker start
  for (;;) {
    // Hand on every complete line before the marker, then look for the end line.
    std::size_t at = pending.find(marker, scanned > marker.size() ? scanned - marker.size() : 0);
    std::size_t limit_pos = at == std::string::npos ? pending.size() : at;
    std::size_t consumed = 0;
    for (;;) {
      std::size_t nl = pending.find('\n', consumed);
      if (nl == std::string::npos || nl >= limit_pos) break;
      push(std::string_view(pending).substr(consumed, nl + 1 - consumed));
      consumed = nl + 1;
    }
    if (at != std::string::npos) {
      std::size_t end = pending.find('\n', at);
      if (end != std::string::npos) {
        if (at > consumed) push(std::string_view(pending).substr(consumed, at - consumed));
        std::string_view tail = std::string_view(pending).substr(at + marker.size(), end - at - marker.size());
        while (!tail.empty() && (tail.back() == '\r' || tail.back() == '\n')) tail.remove_suffix(1);
        std::string status(tail), dir;
        bool has_dir = false;
        if (auto bar = status.find('|'); bar != std::string::npos) {
          dir = text::utf8_lossy(std::string_view(status).substr(bar + 1));
          has_dir = !dir.empty();
          status.resize(bar);
        }
        std::string_view st = status;
        while (!st.empty() && (st.front() == ' ' || st.front() == '\t')) st.remove_prefix(1);
        while (!st.empty() && (st.back() == ' ' || st.back() == '\t')) st.remove_suffix(1);
        if (!st.empty() && st.front() == '+') st.remove_prefix(1);
        std::int32_t code = -1;
        auto [p, ec] = std::from_chars(st.data(), st.data() + st.size(), code);
        if (ec != std::errc() || p != st.data() + st.size() || st.empty()) code = -1;
        pending.erase(0, end + 1);
        s.cwd_state_ = has_dir ? ShellCwdState{ShellCwdState::Kind::Reported, dir}
                               : ShellCwdState{ShellCwdState::Kind::Unreported, {}};
        return CommandOutcome{std::move(capture).finish(), code, false};
      }
      // The end line has begun but not ended: hand on what stands before it and wait.
      if (at > consumed) push(std::string_view(pending).substr(consumed, at - consumed));
      pending.erase(0, at);
      scanned = 0;
    } else {
      pending.erase(0, consumed);
      // A long run without a line feed goes on in parts; the bytes that may start the marker
      // stay until more arrives.
      if (pending.size() > kMaxChunk) {
        std::size_t cut = safe_cut(pending, marker.size());
        push(std::string_view(pending).substr(0, cut));
        pending.erase(0, cut);
      }
      scanned = pending.size();
    }

    auto chunk = s.child_->read(cancel, deadline, true);
    if (!chunk) {
      switch (chunk.error()) {
        case rt::WaitStatus::Cancelled:
          return fail(std::string(kCancelledRun));
        case rt::WaitStatus::TimedOut: {
          shutdown_shell_process(s);
          // The partial line that had arrived is output too.
          push(pending);
          pending.clear();
          return CommandOutcome{std::move(capture).finish(), -1, true};
        }
        case rt::WaitStatus::Closed:
          // The pipes close a moment before the exit can be collected; collect it, so that the
          // caller sees a dead shell.
          (void)s.child_->wait(cancel, rt::deadline_in(seconds(2)));
          return fail("Session ended unexpectedly");
      }
    }
    if (chunk->stream == proc::Stream::Stderr) {
      s.take_stderr(chunk->data);
    } else {
      pending += chunk->data;
    }
  }
}

void shutdown_shell_process(BashSession& s) {
  if (!s.child_ || s.group_ended_) return;
  s.child_->kill_group();
  s.group_ended_ = true;
}

bool session_is_alive(BashSession& s) { return s.child_ && !s.child_->try_wait(); }

void request_kill(BashSession& s) {
  if (s.child_) s.child_->signal_group(SIGTERM);
}

}  // namespace qm::bash_tool
