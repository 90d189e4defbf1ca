/*
 * Starts child programs for the tests and collects what they print. The constructor spawns the
 * child and a reader thread, which alone reads the output, reaps the child and records its end;
 * the other methods look at that shared state under mu_ or sleep on cv_ until the reader changes
 * it. run_child wraps this into one call with a time limit.
 */
#include "tests/support/child.h"

#include <signal.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace qm::test {

ChildProcess::ChildProcess(const ChildOptions& options) {
  proc::SpawnOptions o;
  o.argv = options.argv;
  if (options.inherit_env) {
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string_view::npos) o.env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
  }
  for (const auto& [name, value] : options.env) {
    // A name without a value removes the inherited variable; an empty value would still leave it
    // set.
    if (value)
      o.env[name] = *value;
    else
      o.env.erase(name);
  }
  o.cwd = options.cwd;
  o.pipe_stdin = !options.input.empty();
  auto c = proc::Child::spawn(o);
  if (!c) throw std::runtime_error("cannot start " + (o.argv.empty() ? std::string("?") : o.argv[0]) + ": " + c.error());
  child_.emplace(std::move(*c));
  pid_ = child_->pid();
  // Started only once child_ and pid_ are set, as drain() uses child_ at once.
  reader_ = std::thread([this] { drain(); });
  // One thread may write while the reader reads, so a child that answers before it has read
  // all of its input cannot block this write.
  if (o.pipe_stdin) {
    child_->write_stdin(options.input, stop_);
    child_->close_stdin();
  }
}

ChildProcess::~ChildProcess() {
  // Kill first, cancel after: kill() waits for the reader to record the end, which an earlier
  // cancel could cut short.
  if (!exit_status()) kill();
  stop_.cancel();
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::drain() {
  for (;;) {
    auto chunk = child_->read(stop_, proc::kNoDeadline, /*until_exit=*/true);
    if (!chunk) break;
    std::lock_guard lock(mu_);
    (chunk->stream == proc::Stream::Stdout ? out_ : err_) += chunk->data;
    cv_.notify_all();
  }
  // Waits without the lock so that out() and err() stay usable. The status and ended_ are then set
  // under one lock, after all output, so whoever sees ended_ has both.
  auto st = child_->wait(stop_);
  std::lock_guard lock(mu_);
  if (st) status_ = *st;
  ended_ = true;
  cv_.notify_all();
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

// The condition runs with mu_ held, so it must use the strings it is given and not call out() or
// err(). It is tried before ended_, so output that came just before the end still counts.
bool ChildProcess::wait_for_output(const std::function<bool(const std::string&, const std::string&)>& seen,
                                   std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  bool found = false;
  cv_.wait_for(lock, limit, [&] { return (found = seen(out_, err_)) || ended_; });
  return found;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& prefix, std::chrono::milliseconds limit) {
  std::optional<std::string> line;
  wait_for_output(
      [&](const std::string& out, const std::string&) {
        for (std::size_t pos = 0; pos < out.size();) {
          std::size_t nl = out.find('\n', pos);
          // An unfinished line is not matched: "port 80" may still become "port 8080".
          if (nl == std::string::npos) break;
          if (out.compare(pos, prefix.size(), prefix) == 0) {
            line = out.substr(pos, nl - pos);
            return true;
          }
          pos = nl + 1;
        }
        return false;
      },
      limit);
  return line;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return ended_; }) || !status_) return std::nullopt;
  if (status_->code) return *status_->code;
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
  return 128 + status_->signal.value_or(0);
}

std::optional<proc::ExitStatus> ChildProcess::exit_status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void ChildProcess::signal(int sig) {
  if (!exit_status()) ::kill(pid_, sig);
}

void ChildProcess::kill() {
  // The reader reaps the child: until it has, the group id still names this child's group.
  if (!exit_status()) ::kill(-pid_, SIGKILL);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_; });
}

ChildResult run_child(const ChildOptions& options, std::chrono::milliseconds limit) {
  ChildResult r;
  std::optional<ChildProcess> child;
  try {
    child.emplace(options);
  } catch (const std::exception& e) {
    r.err = e.what();
    return r;
  }
  if (!child->wait_exit(limit)) {
    r.timed_out = true;
    // Returns only after the reader has finished, so the output copied below is complete.
    child->kill();
  }
  auto st = child->exit_status();
  if (!r.timed_out && st) {
    if (st->code) r.status = *st->code;
    r.signal = st->signal;
  }
  r.out = child->out();
  r.err = child->err();
  if (r.timed_out)
    r.err += "\n[ended after " + std::to_string(limit.count()) + " ms without finishing]";
  return r;
}

bool program_on_path(const std::string& name) {
  return run_child(ChildOptions({"sh", "-c", "command -v " + name})).status == 0;
}

bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  // The name in parentheses may itself contain spaces or ')', so the state letter is found from
  // the last one: in "7 (a) b) Z 1" it is Z, a process that ended but is not yet reaped.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace qm::test
