/*
 * Runs an httplib server on a thread of its own and supplies loopback ports that refuse
 * connections. Construction goes in a fixed order: routes, bind, listening thread, then a wait
 * until the server reports that it runs, so a caller can send requests as soon as it holds the
 * object. Stopping twice is harmless to the thread, which is joined only while joinable.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <httplib.h>

#include "tests/support/wait.h"

namespace qm::test {

HttpServer::HttpServer(const Routes& routes) : HttpServer(routes, "127.0.0.1") {}

HttpServer::HttpServer(const Routes& routes, std::string address)
    : server_(std::make_unique<httplib::Server>()), address_(std::move(address)) {
  if (routes) routes(*server_);
  port_ = server_->bind_to_any_port(address_);
  // Binding happens on the caller's thread, so this failure throws before there is a thread to
  // join.
  if (port_ <= 0) throw std::runtime_error("the test server could not bind to " + address_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!wait_until([&] { return server_->is_running(); }, std::chrono::seconds(20), std::chrono::milliseconds(1))) {
    // A constructor that throws runs no destructor, and destroying a joinable std::thread ends the
    // process, so the thread is joined first.
    stop();
    throw std::runtime_error("the test server did not start");
  }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

ClosedPort::ClosedPort() {
  // No SO_REUSEADDR: another socket cannot bind the port beside this one.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, which asks the system to pick one; getsockname then writes the
  // chosen port into addr.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot find a free port");
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace qm::test
