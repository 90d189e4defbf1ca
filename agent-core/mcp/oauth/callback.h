#pragma once
// The loopback listener that catches the browser's redirect at the end of a sign-in: bound to
// 127.0.0.1 on a port the system picks, it takes one connection, reads the request once (4096
// bytes at most), answers a fixed page and hands (code, state, error) to whoever waits on it.
// It ends with its owner: destroying the CallbackListener closes the port, whether or not a
// browser ever came (a completed, timed-out, replaced or failed flow, and exit).

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/jobs.h"
#include "platform/runtime/oneshot.h"

namespace qm::mcp::oauth {

struct CallbackDelivery {
  std::string code;   // empty when the redirect carried none
  std::string state;  // empty when the redirect carried none
  std::optional<std::string> error;  // the `error` of a refused authorization
};

inline constexpr std::size_t kCallbackReadBytes = 4096;

class CallbackListener {
 public:
  // Binds and starts the listener job in `jobs`. Errors: "Failed to bind callback server",
  // "No local addr".
  static std::expected<std::unique_ptr<CallbackListener>, std::string> start(rt::JobGroup& jobs);
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  int port() const { return port_; }
  // Set once the answer was written; closed when the listener ended without a delivery.
  const rt::OneShot<CallbackDelivery>& delivery() const { return delivery_; }

 private:
  CallbackListener() = default;
  int port_ = 0;
  rt::OneShot<CallbackDelivery> delivery_;
  rt::CancellationToken job_;
};

}  // namespace qm::mcp::oauth
