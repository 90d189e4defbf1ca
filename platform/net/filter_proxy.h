#pragma once
// A loopback HTTP proxy for programs that fetch pages on our behalf but cannot be trusted to
// keep to our address rule (a browser, an outside fetch program): each CONNECT tunnel and each
// absolute-URI request names a host, the proxy resolves it itself, asks the judge about every
// address the answer holds, and connects only to one the judge let through, so no second DNS
// answer can differ from the one judged. Bounded in connections, time and bytes; cancelling
// the token given to `start` ends every connection at once.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"

namespace qm::net {

struct ProxyLimits {
  std::size_t max_connections = 64;            // more at once are closed unanswered
  std::chrono::milliseconds connect_time{10000};
  std::chrono::milliseconds connection_time{60000};
  std::uint64_t bytes_per_connection = 64ull << 20;  // both directions together
  // What the servers may send, all connections together. Past it the proxy ends every
  // connection at once and keeps `over_total_refusal` as a refusal, so the program it serves
  // cannot read more by opening more connections.
  std::uint64_t bytes_from_servers = UINT64_MAX;
  std::string over_total_refusal = "the proxy's byte limit was reached";
  // Runs once when that limit is passed, on the connection's thread (to stop the program
  // the proxy serves, say, which need not wait for connections that will never finish).
  std::function<void()> on_over_total;
};

// One connection the proxy is about to make.
struct ProxyConnection {
  std::string host;    // as the request named it, without brackets
  std::uint16_t port = 0;
  std::string target;  // "http://host:port/path" for a request, "host:port" for a tunnel
  const sockaddr* address = nullptr;  // one resolved address of `host`
};

// Nothing when the connection may be made; else the refusal, which the client gets as a 403
// and `FilterProxy::refusals` keeps. A host that cannot be reached ends a request unanswered
// and a tunnel with a 502.
using ConnectJudge = std::function<std::optional<std::string>(const ProxyConnection&)>;

class FilterProxy {
 public:
  static std::expected<std::unique_ptr<FilterProxy>, std::string> start(ConnectJudge judge,
                                                                        const rt::CancellationToken& cancel,
                                                                        ProxyLimits limits = {});
  ~FilterProxy();  // ends every connection and waits for their threads
  FilterProxy(const FilterProxy&) = delete;
  FilterProxy& operator=(const FilterProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // Every refusal so far, in order.
  std::vector<std::string> refusals() const;

  struct Impl;

 private:
  explicit FilterProxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::net
