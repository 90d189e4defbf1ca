#pragma once
// The HTTP client every provider call goes through: libcurl underneath, a set of default
// headers and a user agent on top, and a pull-style response stream that hands the body on
// in the pieces it arrives in, so that no answer is ever held whole in memory.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/completion_error.h"

namespace qm::providers {

// The limits of every provider request. The connect limit bounds the wait for a connection;
// the stall limit ends a request that received less than one byte per second for that long
// (a server that accepts and then never answers, or stops in the middle of a reply). The
// environment variables (whole seconds) let tests shorten them.
inline constexpr long kConnectLimitSeconds = 30;
inline constexpr long kStallLimitSeconds = 120;
inline constexpr const char* kConnectLimitEnv = "QUILLMERE_PROVIDER_CONNECT_LIMIT_S";
inline constexpr const char* kStallLimitEnv = "QUILLMERE_PROVIDER_STALL_LIMIT_S";
// The errors the limits end a request with ("{}" is the limit in seconds).
inline constexpr std::string_view kConnectLimitText = "Provider did not answer within {} s";
inline constexpr std::string_view kStallLimitText = "Provider stopped sending for {} s";

struct Header {
  std::string name;
  std::string value;
};

class HttpClient {
 public:
  HttpClient(std::vector<Header> default_headers, std::string user_agent)
      : default_headers_(std::move(default_headers)), user_agent_(std::move(user_agent)) {}
  const std::vector<Header>& default_headers() const { return default_headers_; }
  const std::string& user_agent() const { return user_agent_; }

 private:
  std::vector<Header> default_headers_;
  std::string user_agent_;
};

using HttpClientHandle = std::shared_ptr<const HttpClient>;

// Null when the pair can go on the wire; otherwise why it cannot. Values may hold visible
// ASCII, blanks, tabs and bytes from 0x80 up; any other control byte is refused so that a
// pasted line break can never split a header.
std::optional<std::string> check_header(std::string_view name, std::string_view value);

class HttpClientBuilder {
 public:
  HttpClientBuilder& default_header(std::string name, std::string value);
  HttpClientBuilder& user_agent(std::string agent);
  std::expected<HttpClientHandle, std::string> build() const;

 private:
  std::vector<Header> headers_;
  std::string user_agent_;
};

// A client with no default headers and no user agent of ours.
HttpClientHandle plain_http_client();

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<Header> headers;  // override default headers of the same name
  std::string body;
  // The connect limit in seconds; 0 keeps the default (kConnectLimitSeconds or its variable).
  long connect_limit_s = 0;
  // Off for a stream that may rightly stay quiet for long (a server's event stream); its
  // reader bounds the wait itself.
  bool stall_limit = true;
};

// One request in flight. open() returns once the status and headers are in; read() then
// yields the body piece by piece. Cancelling the token ends any wait promptly.
class HttpStream {
 public:
  static std::expected<std::unique_ptr<HttpStream>, CompletionError> open(const HttpClientHandle& client,
                                                                           HttpRequest request,
                                                                           std::stop_token token);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  long status() const { return status_; }
  // Case-insensitive; the last value when the header came more than once.
  std::optional<std::string> header(std::string_view name) const;

  // Appends the next bytes of the body to `out`. false once the body has ended cleanly.
  std::expected<bool, CompletionError> read(std::string& out);

  // Reads the rest of the body. With `keep_partial`, a broken connection or the limit ends
  // the read and what arrived is kept; otherwise both are errors.
  std::expected<std::string, CompletionError> read_all(std::size_t limit, bool keep_partial);

  struct Impl;

 private:
  explicit HttpStream(std::unique_ptr<Impl> impl);
  std::expected<void, CompletionError> pump_until_data();
  std::unique_ptr<Impl> impl_;
  long status_ = 0;
};

}  // namespace qm::providers
