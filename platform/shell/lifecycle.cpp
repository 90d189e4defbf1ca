#include "platform/shell/lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/runtime/jobs.h"

namespace qm::shell {
namespace {

int g_signal_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<void()> g_on_signal;

void handle_signal(int sig) {
  const int saved = errno;
  char byte = static_cast<char>(sig);
  // Only async-signal-safe work here; the watcher thread does the rest.
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void deliver(char sig) {
  std::function<void()> fn;
  {
    std::lock_guard lock(g_mutex);
    fn = g_on_signal;
  }
  if (fn) {
    fn();
  } else {
    // No bridge is running: the signal keeps its usual meaning.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

// A job of the application's group: reads the signal pipe until the application token is
// cancelled (exit), then gives both signals back their usual meaning, so that a second one
// during the exit's bounded wait ends the process at once.
void watch_signals(const rt::CancellationToken& token) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  {
    auto on_cancel = token.on_cancel([w = wake[1]] {
      char b = 0;
      [[maybe_unused]] auto n = ::write(w, &b, 1);
    });
    for (;;) {
      pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {wake[0], POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      char byte;
      ssize_t got = ::read(g_signal_pipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      deliver(byte);
    }
  }
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::close(wake[0]);
  ::close(wake[1]);
}

}  // namespace

void on_exit_signals(std::function<void()> on_signal) {
  static std::once_flag once;
  {
    std::lock_guard lock(g_mutex);
    g_on_signal = std::move(on_signal);
  }
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    rt::app_jobs().spawn(watch_signals, "qm-signals");
    struct sigaction sa {};
    sa.sa_handler = handle_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

void clear_exit_signals() {
  std::lock_guard lock(g_mutex);
  g_on_signal = nullptr;
}

void reexec_self(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv("/proc/self/exe", args.data());
}

}  // namespace qm::shell
