/*
 * Starts a program with posix_spawn in its own process group and looks after its pipes, time limit
 * and end. spawn() checks the options, builds the pipes and file actions, and hands the parent's
 * pipe ends to a Child. read(), write_stdin() and wait() block in poll_fds(), where a wake pipe
 * lets a cancelled token interrupt poll(). No timer stands behind the time limit:
 * check_time_limit() tests it while one of these calls runs, and kill_group() then ends the group.
 * Once reaped_ is set, the stored status_ answers and the pid is not waited for again.
 */
#include "platform/process/child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/process/search_path.h"
#include "platform/process/spawning_thread.h"

extern char** environ;

namespace qm::proc {
namespace {

using namespace std::chrono;

std::string os_error(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Resetting the descriptor to -1 makes a second close do nothing, so cleanup and close_all() can
// run over pipes that were never made or are already closed.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<std::string> resolve_program(const std::string& name,
                                           const std::map<std::string, std::string>& env) {
  // A name with a slash skips the search and is not checked here; if the file is missing,
  // posix_spawn reports it.
  if (name.find('/') != std::string::npos) return name;
  std::string path;
  // `env` is the finished environment of the child, inherited variables included, so a PATH set in
  // the options wins over this process's own.
  if (auto it = env.find("PATH"); it != env.end()) {
    path = it->second;
  } else if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    path = "/usr/local/bin:/usr/bin:/bin";
  }
  auto found = find_in_folders(split_search_path(path, PathEntries::EmptyIsCurrent), name, FileNeed::Executable);
  if (!found) return std::nullopt;
  return found->string();
}

// posix_spawn's C structures, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether a member of the process group still runs. A member that has ended but waits for a
// reaper other than this program (an orphan left to init, which may be slow to collect it)
// still answers kill(-group, 0), yet there is nothing left to end.
bool group_has_running_member(pid_t group) {
  DIR* proc = ::opendir("/proc");
  // Without /proc the answer is "still running", so kill_group() waits out the grace period rather
  // than sparing a live member.
  if (!proc) return true;
  bool running = false;
  char buf[512];
  while (!running) {
    dirent* e = ::readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A process may end between the listing and this open; it is then skipped like any other
    // non-member.
    if (fd < 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    // For "812 (a) b) S 1 800 ..." the last ')' leaves " S 1 800", so the state is S, the parent 1
    // and the group 800.
    if (std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') running = true;
  }
  ::closedir(proc);
  return running;
}

}  // namespace

std::expected<Child, std::string> Child::spawn(const SpawnOptions& o) {
  if (o.outlive_calling_thread && !on_spawning_thread()) {
    std::optional<std::expected<Child, std::string>> result;
    // The inner call finds itself on the spawning thread and goes straight on to the work. The job
    // writes to a local of this frame, so it must have finished before run_on_spawning_thread()
    // returns.
    run_on_spawning_thread([&] { result.emplace(spawn(o)); });
    return std::move(*result);
  }
  if (o.argv.empty()) return std::unexpected(std::string("empty argv"));
  if (o.lifeline_fd && *o.lifeline_fd < 3)
    return std::unexpected(std::string("the lifeline descriptor must not be a standard stream"));
  // A NUL would silently cut an argument or variable short, and "=" in a name would shift the
  // boundary between name and value: refuse both rather than run something else.
  for (const auto& a : o.argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string("argument contains a NUL byte"));
  for (const auto& [k, v] : o.env) {
    if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos)
      return std::unexpected("invalid environment variable name: " + k);
    if (v.find('\0') != std::string::npos)
      return std::unexpected("environment variable " + k + " contains a NUL byte");
  }
  if (o.cwd) {
    std::error_code ec;
    // Checked up front so that the error names the folder, where a failed spawn would blame the
    // program. The error_code overload reports an unreadable path as false instead of throwing.
    if (!std::filesystem::is_directory(*o.cwd, ec))
      return std::unexpected("working folder not found: " + o.cwd->string());
  }

  std::map<std::string, std::string> env;
  if (o.inherit_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      // emplace keeps the first of two entries with the same name, while the options below are
      // assigned and so replace inherited values.
      env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  for (const auto& [k, v] : o.env) env[k] = v;

  auto program = resolve_program(o.argv[0], env);
  if (!program) return std::unexpected("program not found: " + o.argv[0]);

  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // envp and argv point into the strings of env_text and argv_copy, so neither vector may change
  // from here until posix_spawn has returned. Both lists must end in a null pointer.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = o.argv;
  for (auto& s : argv_copy) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child c;
  // The Child owns none of these descriptors until the spawn has succeeded, so each failure before
  // that must call cleanup(). The -1 values mark pairs that were not created.
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, wake[2] = {-1, -1};
  int life[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe, wake, life}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // Close-on-exec is set as each pipe is made, so a program started by another thread at the same
  // moment does not inherit an end and hold it open. The wake pipe is non-blocking as well: a
  // cancelling thread cannot hang on a full pipe, and draining it stops when it is empty.
  if ((o.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (o.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (o.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) ||
      ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 || (o.lifeline_fd && ::pipe2(life, O_CLOEXEC) != 0)) {
    int err = errno;
    cleanup();
    return std::unexpected(os_error("pipe", err));
  }
  if (o.lifeline_fd && life[0] == *o.lifeline_fd) {
    // dup2 onto itself would leave close-on-exec set: move the read end out of the way first.
    int moved = ::fcntl(life[0], F_DUPFD_CLOEXEC, *o.lifeline_fd + 1);
    if (moved < 0) {
      int err = errno;
      cleanup();
      return std::unexpected(os_error("fcntl", err));
    }
    close_fd(life[0]);
    life[0] = moved;
  }

  SpawnSetup s;
  // The child runs the file actions in the order they are added here. A descriptor made by dup2 is
  // not close-on-exec, so the copies on 0 to 2 survive the exec while the originals do not.
  if (o.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&s.fa, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (o.pipe_stdout) {
    posix_spawn_file_actions_adddup2(&s.fa, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (o.pipe_stderr) {
    posix_spawn_file_actions_adddup2(&s.fa, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  std::string cwd;
  if (o.cwd) {
    cwd = o.cwd->string();
    posix_spawn_file_actions_addchdir_np(&s.fa, cwd.c_str());
  }
  // Descriptors another thread opened without close-on-exec must not leak into the child.
  if (o.lifeline_fd) {
    // The copy must come before the closes, which may remove its source. With life[0] at 5 and the
    // lifeline at 9, 5 is copied to 9, then 3 to 8 are closed, then everything from 10 up.
    posix_spawn_file_actions_adddup2(&s.fa, life[0], *o.lifeline_fd);
    for (int fd = 3; fd < *o.lifeline_fd; ++fd) posix_spawn_file_actions_addclose(&s.fa, fd);
    posix_spawn_file_actions_addclosefrom_np(&s.fa, *o.lifeline_fd + 1);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  }

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise pass through exec, and a child that ignores
  // SIGTERM by inheritance would last until SIGKILL. Group 0 means a new group whose id is the
  // child's pid, which is what makes kill(-pid_) reach it.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &s.fa, &s.attr, argv.data(), envp.data());
  if (rc != 0) {
    cleanup();
    return std::unexpected(os_error(("spawn " + o.argv[0]).c_str(), rc));
  }
  c.started_ = rt::Clock::now();
  c.pid_ = pid;
  // Where this call fails the value is -1, and wait() falls back to looking every 10 ms. The pid
  // cannot have been reused yet, because the child has not been reaped.
  c.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The parent must drop its copies of the child's ends. While it held the write end of an output
  // pipe, read() would not see end of file, and while it held the read end of the input pipe, a
  // write would not fail with EPIPE.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(life[0]);
  c.lifeline_ = life[1];
  c.in_ = in_pipe[1];
  c.out_ = out_pipe[0];
  c.err_ = err_pipe[0];
  c.wake_r_ = wake[0];
  c.wake_w_ = wake[1];
  // The flag belongs to each end of a pipe separately, so the child's own streams stay blocking.
  for (int fd : {c.in_, c.out_, c.err_})
    if (fd >= 0) set_nonblocking(fd);
  c.time_limit_ = o.time_limit;
  c.grace_ = o.kill_grace;
  return c;
}

// The assignment finds the member defaults, pid_ -1 and closed descriptors, so there is nothing to
// end or close first.
Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this == &o) return *this;
  // A child still held here is ended before its place is taken, which can block for the grace
  // period. The source is left with pid_ -1, so its destructor signals nothing.
  if (pid_ > 0 && !reaped_) kill_group();
  close_all();
  pid_ = std::exchange(o.pid_, -1);
  pidfd_ = std::exchange(o.pidfd_, -1);
  in_ = std::exchange(o.in_, -1);
  out_ = std::exchange(o.out_, -1);
  err_ = std::exchange(o.err_, -1);
  wake_r_ = std::exchange(o.wake_r_, -1);
  wake_w_ = std::exchange(o.wake_w_, -1);
  lifeline_ = std::exchange(o.lifeline_, -1);
  reaped_ = o.reaped_;
  timed_out_ = o.timed_out_;
  status_ = o.status_;
  started_ = o.started_;
  time_limit_ = o.time_limit_;
  grace_ = o.grace_;
  prefer_err_ = o.prefer_err_;
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) kill_group();
  close_all();
}

void Child::close_all() {
  close_fd(pidfd_);
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(wake_r_);
  close_fd(wake_w_);
  close_fd(lifeline_);
}

void Child::close_stdin() { close_fd(in_); }

void Child::release() {
  // Without a pid, kill_group(), signal_group() and try_wait() do nothing, and the destructor
  // leaves the process alone.
  pid_ = -1;
  close_all();
}

Deadline Child::limit_deadline() const {
  // Once the limit has been acted on it must stop counting as a deadline, or read() would get a
  // timeout at once in each round while it drains the pipes.
  if (!time_limit_ || reaped_ || timed_out_) return kNoDeadline;
  return started_ + duration_cast<rt::Clock::duration>(*time_limit_);
}

bool Child::check_time_limit() {
  if (!time_limit_ || timed_out_ || reaped_) return false;
  if (rt::Clock::now() < limit_deadline()) return false;
  // Set before kill_group(), because record_status() copies it into the status while the child is
  // reaped there. Later calls return false, so true is reported once, by the call that ended the
  // group.
  timed_out_ = true;
  kill_group();
  status_.timed_out = true;
  return true;
}

void Child::record_status(int wstatus) {
  reaped_ = true;
  if (WIFEXITED(wstatus)) status_.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) status_.signal = WTERMSIG(wstatus);
  status_.timed_out = timed_out_;
}

std::optional<ExitStatus> Child::try_wait() {
  if (reaped_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  // WNOHANG gives 0 while the child runs, which ends in nullopt below.
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    record_status(st);
    return status_;
  }
  if (r < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored): status unknown
    reaped_ = true;
    return status_;
  }
  return std::nullopt;
}

Child::PollEnd Child::poll_fds(pollfd* fds, int n, const CancellationToken& token, Deadline deadline) {
  if (token.is_cancelled()) return PollEnd::Cancelled;
  int wake_w = wake_w_;
  auto reg = token.on_cancel([wake_w] {
    char b = 1;
    [[maybe_unused]] auto r = ::write(wake_w, &b, 1);
  });
  std::vector<pollfd> all(fds, fds + n);
  all.push_back({wake_r_, POLLIN, 0});
  for (;;) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      auto left = deadline - rt::Clock::now();
      if (left <= rt::Clock::duration::zero()) return PollEnd::TimedOut;
      // Rounded up so that poll() does not wake just before the deadline and spin: 0.4 ms left
      // becomes 1, and 2.7 ms becomes 3. A wait longer than INT_MAX milliseconds is cut, and the
      // loop then waits again.
      auto ms = duration_cast<milliseconds>(left).count() + 1;
      timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    for (auto& p : all) p.revents = 0;
    int r = ::poll(all.data(), all.size(), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return PollEnd::TimedOut;
    }
    if (token.is_cancelled()) return PollEnd::Cancelled;
    if (all.back().revents) {
      // A wake-up left by another call's (cancelled) token: the byte is left in place while
      // that token is cancelled, so a reader and a writer polling at once both see it; here
      // it is stale for this call.
      char buf[64];
      while (::read(wake_r_, buf, sizeof buf) > 0) {
      }
    }
    bool any = false;
    for (int i = 0; i < n; ++i) {
      fds[i].revents = all[static_cast<std::size_t>(i)].revents;
      any = any || fds[i].revents != 0;
    }
    // If only a stale wake-up arrived, no caller's descriptor is ready and the loop waits again
    // with the time recomputed.
    if (any) return PollEnd::Ready;
  }
}

bool Child::write_stdin(std::string_view data, const CancellationToken& token, Deadline deadline) {
  if (in_ < 0) return false;
  // A child that closed its input must not kill us with SIGPIPE: block it on this thread and
  // swallow the one our write raises.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(in_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full. The wait ends at the caller's deadline or the time limit, whichever is
    // nearer; on false, part of the data may already have been written.
    if (n < 0 && errno == EAGAIN) {
      check_time_limit();
      Deadline dl = std::min(deadline, limit_deadline());
      pollfd p{in_, POLLOUT, 0};
      if (poll_fds(&p, 1, token, dl) != PollEnd::Ready) {
        if (check_time_limit() || rt::Clock::now() >= deadline || token.is_cancelled()) {
          ok = false;
          break;
        }
      }
      continue;
    }
    if (n < 0 && errno == EPIPE) {
      // The SIGPIPE is pending on this thread; it is taken here with a zero wait, since restoring
      // the old mask would otherwise deliver it.
      timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ok = false;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

std::expected<Chunk, WaitStatus> Child::read(const CancellationToken& token, Deadline deadline,
                                             bool until_exit) {
  char buf[65536];
  for (;;) {
    if (out_ < 0 && err_ < 0) return std::unexpected(WaitStatus::Closed);
    check_time_limit();
    if (until_exit && reaped_) {
      // Gone: take what is already in the pipes, then stop without waiting for the writers
      // it left behind.
      pollfd probe[2];
      int m = 0;
      for (int fd : {out_, err_})
        if (fd >= 0) probe[m++] = {fd, POLLIN, 0};
      // A hang-up counts as ready too, so a pipe whose writers are gone goes on to be read to its
      // end and closed below.
      if (::poll(probe, static_cast<nfds_t>(m), 0) <= 0) return std::unexpected(WaitStatus::Closed);
    }
    pollfd fds[3];
    Stream which[2];
    int* fd_of[2];
    int n = 0;
    auto add = [&](int& fd, Stream s) {
      if (fd < 0) return;
      fds[n] = {fd, POLLIN, 0};
      which[n] = s;
      fd_of[n] = &fd;
      ++n;
    };
    // The stream listed first is read first. After a piece of stdout prefer_err_ is true, so a
    // busy stdout cannot keep waiting stderr data back.
    if (prefer_err_) {
      add(err_, Stream::Stderr);
      add(out_, Stream::Stdout);
    } else {
      add(out_, Stream::Stdout);
      add(err_, Stream::Stderr);
    }
    const int streams = n;
    if (until_exit && !reaped_ && pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    PollEnd end = poll_fds(fds, n, token, std::min(deadline, limit_deadline()));
    if (end == PollEnd::Cancelled) return std::unexpected(WaitStatus::Cancelled);
    if (end == PollEnd::TimedOut) {
      if (check_time_limit()) continue;  // the group is ended; read until the pipes close
      if (rt::Clock::now() >= deadline) return std::unexpected(WaitStatus::TimedOut);
      continue;
    }
    // This only records the exit. Output that is ready in this round is still returned, and the
    // next round sees reaped_ and drains the rest.
    if (n > streams && fds[streams].revents) try_wait();
    for (int i = 0; i < streams; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = ::read(*fd_of[i], buf, sizeof buf);
      if (got > 0) {
        prefer_err_ = which[i] == Stream::Stdout;
        return Chunk{which[i], std::string(buf, static_cast<std::size_t>(got))};
      }
      // fd_of points at the member itself, so closing sets out_ or err_ to -1 and the stream drops
      // out of the next round.
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(*fd_of[i]);
    }
  }
}

std::expected<ExitStatus, WaitStatus> Child::wait(const CancellationToken& token, Deadline deadline) {
  for (;;) {
    if (auto s = try_wait()) return *s;
    if (check_time_limit()) return status_;
    Deadline dl = std::min(deadline, limit_deadline());
    PollEnd end;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      end = poll_fds(&p, 1, token, dl);
    } else {
      // No process descriptor on this kernel: look again every few milliseconds.
      end = poll_fds(nullptr, 0, token, std::min(dl, rt::Clock::now() + milliseconds(10)));
    }
    if (end == PollEnd::Cancelled) return std::unexpected(WaitStatus::Cancelled);
    if (end == PollEnd::TimedOut && rt::Clock::now() >= deadline) {
      // A last look, so that an exit right at the deadline is reported as an exit.
      if (auto s = try_wait()) return *s;
      return std::unexpected(WaitStatus::TimedOut);
    }
  }
}

std::expected<Output, WaitStatus> Child::wait_output(const CancellationToken& token, Deadline deadline) {
  Output o;
  for (;;) {
    // The output is drained before waiting, because a child blocked on a full pipe would not exit.
    // The same deadline covers both steps.
    auto c = read(token, deadline);
    if (!c) {
      if (c.error() == WaitStatus::Closed) break;
      kill_group();
      return std::unexpected(c.error());
    }
    (c->stream == Stream::Stdout ? o.out : o.err) += c->data;
  }
  auto s = wait(token, deadline);
  if (!s) {
    kill_group();
    return std::unexpected(s.error());
  }
  o.status = *s;
  return o;
}

void Child::signal_group(int sig) {
  if (pid_ > 0) ::kill(-pid_, sig);
}

void Child::kill_group() {
  if (pid_ <= 0) return;
  // No group is left to signal, so all that remains is to collect the child if that has not been
  // done.
  if (::kill(-pid_, SIGTERM) != 0 && errno == ESRCH) {
    try_wait();
    if (!reaped_) {
      int st = 0;
      if (::waitpid(pid_, &st, 0) == pid_) record_status(st); else reaped_ = true;
    }
    return;
  }
  ::kill(-pid_, SIGCONT);  // stopped members must run to act on SIGTERM
  auto end = rt::Clock::now() + grace_;
  for (;;) {
    // Reaping inside the loop matters: an uncollected child is a zombie that still answers the
    // probe below and would use up the whole grace period.
    try_wait();
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) break;  // the whole group is gone
    if (reaped_ && ::kill(-pid_, 0) != 0) break;
    if (reaped_ && !group_has_running_member(pid_)) break;  // only others' zombies are left
    if (rt::Clock::now() >= end) {
      ::kill(-pid_, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  if (!reaped_) {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    // If the wait fails, the child still counts as reaped, with no code or signal recorded, so
    // later calls do not wait for it again.
    if (r == pid_) record_status(st); else reaped_ = true;
  }
}

std::expected<Output, std::string> run(SpawnOptions options, const CancellationToken& token,
                                       Deadline deadline) {
  auto child = Child::spawn(options);
  if (!child) return std::unexpected(child.error());
  // A child that reads its input gets end of file at once instead of waiting for data that will
  // not come.
  child->close_stdin();
  auto out = child->wait_output(token, deadline);
  if (!out) return std::unexpected(std::string(rt::to_string(out.error())));
  return *out;
}

}  // namespace qm::proc
