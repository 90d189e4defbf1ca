#pragma once
// The one HTTP request of the OAuth steps: libcurl, no redirects followed, a whole-request time
// limit, a bounded body, and the caller's cancellation. Every OAuth request goes through here.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/cancel.h"

namespace qm::mcp::oauth {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpCall {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  std::chrono::milliseconds limit{15000};
};

struct HttpReply {
  long status = 0;
  HeaderList headers;  // as received, names as the server wrote them
  std::string body;
  // The first value of a header (names compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
};

// Largest body read from an OAuth peer; a longer one fails the request.
inline constexpr std::size_t kMaxOAuthBody = 1024 * 1024;

// The reply, or the HTTP client's error text ("timed out after N ms", "connection refused", ...).
std::expected<HttpReply, std::string> http_call(const HttpCall& call, const rt::CancellationToken& token);

// A header name and value that may go on the wire: an RFC 9110 token as name, and a value
// without control bytes other than tab.
bool header_allowed(std::string_view name, std::string_view value);

}  // namespace qm::mcp::oauth
