#pragma once
// A real HTTP server on 127.0.0.1 for tests, on a port the system picks (never a fixed number,
// which a server already running on the machine could hold). The test lays out its routes on
// the server before it starts; the server answers on its own thread until the object goes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace httplib {
class Server;
}

namespace qm::test {

class HttpServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;
  // Lays out the routes, binds, and returns once the server accepts connections. Throws
  // std::runtime_error when it cannot bind.
  explicit HttpServer(const Routes& routes);
  // The same on another address of this machine (an address put on the loopback device of a
  // test's own network namespace, say).
  HttpServer(const Routes& routes, std::string address);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://ADDRESS:PORT" (127.0.0.1 unless given) followed by `path`.
  std::string url(std::string_view path = "") const;
  httplib::Server& server() { return *server_; }
  // Stops answering and joins the server's thread (also done by the destructor).
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string address_;
};

// A port on 127.0.0.1 that nothing listens on: the system picks a free one, which is then
// closed again, so a connection to it is refused.
int unused_port();

// A port on 127.0.0.1 that refuses every connection for as long as the object lives: a socket
// is bound to it and never listens, so the system answers each connection with a reset, and no
// other process can take the port meanwhile (unused_port's is free again once it returns).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qm::test
