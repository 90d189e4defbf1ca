#include "platform/shell/lifecycle.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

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

void watch_signals() {
  char byte;
  for (;;) {
    ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<void()> fn;
    {
      std::lock_guard lock(g_mutex);
      fn = g_on_signal;
    }
    if (fn) {
      fn();
    } else {
      // No bridge is running: the signal keeps its usual meaning.
      ::signal(byte, SIG_DFL);
      ::raise(byte);
    }
  }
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
    std::thread(watch_signals).detach();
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
