#pragma once
// One libcurl easy handle with what every HTTP request of ours sets alike: http and https
// only, TLS verification on, no signals, no "Expect: 100-continue", the method and body, the
// limits (connect, whole transfer, stall, declared size), redirects libcurl may follow (to
// https only), the abort through the progress callback, and one rule for the error text. The
// proxy is libcurl's own from the environment (http_proxy, no_proxy, ...), for every request.
// The error text never shows an address's user-info or secret parameters (redact.h).
//
// What a caller does on its own (its write and header callbacks, a socket check, a shared
// connection cache, a multi handle) it sets on handle() in its own source file; libcurl's
// header stays out of this one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"

// libcurl's own declaration of its handle type (curl/curl.h repeats it word for word).
typedef void CURL;

namespace qm::net {

struct CurlOptions {
  std::string url;
  std::string user_agent;            // none sent when empty
  std::vector<std::string> headers;  // "Name: value" lines, in order
  // GET sends no body; any other method sends `body` (POST as a plain POST, others named so).
  std::string method = "GET";
  std::string body;
  // Redirects libcurl follows by itself, each only to https; 0 follows none.
  int redirects = 0;
  // Zero leaves a limit off (the connect limit then is libcurl's own).
  std::chrono::milliseconds connect_limit{0};
  std::chrono::milliseconds time_limit{0};  // the whole transfer
  // Ends a transfer that moved less than one byte per second for this long.
  std::chrono::seconds stall_limit{0};
  // A body declared or growing larger fails the transfer.
  std::uint64_t max_body = 0;
};

// What a transfer ended with: libcurl's code (0 is success) and, for a failure, its text.
struct CurlResult {
  int code = 0;
  std::string error;
  bool ok() const { return code == 0; }
  bool aborted() const;    // ended by the abort check (a cancelled token)
  bool timed_out() const;  // ended by a time limit (connect, whole transfer or stall)
};

class CurlEasy {
 public:
  // Nothing when libcurl cannot make a handle.
  static std::optional<CurlEasy> open(CurlOptions options);
  ~CurlEasy();
  CurlEasy(CurlEasy&&) noexcept;
  CurlEasy& operator=(CurlEasy&&) noexcept;

  CURL* handle() const;

  // For a caller that walks redirects itself: the next hop's URL and the time left for it.
  void set_url(const std::string& url);
  void set_time_limit(std::chrono::milliseconds limit);

  // Runs the transfer on this thread; cancelling `token` ends it promptly.
  CurlResult perform(const rt::CancellationToken& token);
  // For a transfer driven elsewhere (a multi handle): it ends once `stop` is requested.
  void abort_on(std::stop_token stop);
  // The result of a transfer driven elsewhere, from libcurl's code for it.
  CurlResult result_of(int code) const;

  long status() const;  // of the last response, 0 before one

  struct State;

 private:
  explicit CurlEasy(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// Null when the pair may go on the wire; otherwise why not. The name must be an HTTP token;
// the value may hold visible ASCII, blanks, tabs and bytes from 0x80 up, and no other control
// byte, so that a pasted line break can never split a header.
std::optional<std::string> header_refusal(std::string_view name, std::string_view value);

}  // namespace qm::net
