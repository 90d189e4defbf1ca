/*
 * Performs a single HTTP exchange through libcurl and returns either a complete reply or a text
 * saying why there is none. http_call points curl at a Transfer on its own stack, the two
 * callbacks fill it while perform runs, and the status is read only once the transfer has
 * succeeded. On failure the partly filled reply is dropped.
 */
#include "agent-core/mcp/oauth/http.h"

#include <curl/curl.h>

#include "platform/net/curl_easy.h"
#include "platform/text/ascii.h"

namespace qm::mcp::oauth {
namespace {

struct Transfer {
  HttpReply reply;
  bool too_large = false;
};

// A body of exactly kMaxOAuthBody bytes still passes. Returning 0 for a longer one makes libcurl
// abort, and the flag keeps the reason, which curl's own error would not show.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->reply.body.size() + len > kMaxOAuthBody) {
    t->too_large = true;
    return 0;
  }
  t->reply.body.append(data, len);
  return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->reply.headers.clear();  // a new head (after a 100 Continue)
    return line.size();
  }
  const auto colon = line.find(':');
  // Headers past the 200th are ignored, but the full length is still returned, because a shorter
  // count would make libcurl fail the transfer.
  if (colon != std::string_view::npos && t->reply.headers.size() < 200)
    t->reply.headers.emplace_back(std::string(text::trim_ascii(line.substr(0, colon))),
                                  std::string(text::trim_ascii(line.substr(colon + 1))));
  return line.size();
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string want = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == want) return v;
  return std::nullopt;
}

bool header_allowed(std::string_view name, std::string_view value) { return !net::header_refusal(name, value); }

std::expected<HttpReply, std::string> http_call(const HttpCall& call, const rt::CancellationToken& token) {
  net::CurlOptions o;
  o.url = call.url;
  o.method = call.method;
  if (call.body) o.body = *call.body;
  o.time_limit = call.limit;
  // A pair that fails the check is left out silently; the request still goes ahead without it.
  for (const auto& [k, v] : call.headers)
    if (header_allowed(k, v)) o.headers.push_back(k + ": " + v);
  auto easy = net::CurlEasy::open(std::move(o));
  if (!easy) return std::unexpected(std::string("could not start an HTTP request"));
  Transfer t;
  CURL* c = easy->handle();
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  const net::CurlResult r = easy->perform(token);
  if (!r.ok()) {
    // Specific causes come before curl's generic text, and cancellation wins if several apply.
    if (token.is_cancelled()) return std::unexpected(std::string("the request was cancelled"));
    if (t.too_large) return std::unexpected("the answer exceeded " + std::to_string(kMaxOAuthBody) + " bytes");
    if (r.timed_out()) return std::unexpected("timed out after " + std::to_string(call.limit.count()) + " ms");
    return std::unexpected(r.error);
  }
  t.reply.status = easy->status();
  return std::move(t.reply);
}

}  // namespace qm::mcp::oauth
