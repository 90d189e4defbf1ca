#pragma once
// A peer on 127.0.0.1 that accepts one connection and never answers: it reports when a client
// has connected and when that client has gone away, so a test can tell a wait that was
// cancelled from one that ran out its own time limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/runtime/oneshot.h"

namespace qm::test {

class SilentServer {
 public:
  SilentServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  rt::OneShot<bool> connected;     // a client connected and sent something
  rt::OneShot<bool> disconnected;  // that client closed its side

 private:
  // Waits for `fd` to become readable, a slice at a time so the destructor is never held up.
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void serve() {
    if (!readable(listen_fd_)) return;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[4096];
    bool told = false;
    while (readable(c)) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        disconnected.set(true);
        break;
      }
      if (!told) told = connected.set(true);
    }
    ::close(c);
  }

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qm::test
