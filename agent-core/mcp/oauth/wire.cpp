/*
 * Turns untrusted wire text into typed values and builds the texts sent back, keeping no state
 * between calls. Most address helpers start from parse_url and differ in what they keep of the
 * path and its case. Token answers take one route on a 2xx status, through read_grant, and part on
 * errors, where a refresh and a code exchange sort failures differently. Unusable input comes back
 * as an empty optional, an empty query or a TokenFailed.
 */
#include "agent-core/mcp/oauth/wire.h"

#include <curl/curl.h>

#include <limits>
#include <memory>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/json/capped.h"
#include "platform/net/address.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8_lossy.h"
#include "platform/text/hex.h"

namespace qm::mcp::oauth {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part and frees curl's buffer, so the result owns its text. A part the URL lacks, such
// as a query, gives nullopt just as an error does.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Expects parts from parse_url, which has already dropped a default port, so host "Example" with
// port 443 under https and "example" with no port give the same origin.
std::string origin_of(const UrlParts& p) {
  std::string out = p.scheme + "://" + text::ascii_lower(p.host);
  if (!p.port.empty()) out += ":" + p.port;
  return out;
}

// Counts text as valid when the lossy conversion had nothing to replace.
bool valid_utf8(std::string_view s) { return text::utf8_lossy(s) == s; }

}  // namespace

// Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never lands inside
// a character. For the bytes C3 A9 21 and n = 1, the result is the two bytes C3 A9.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

namespace {

// A missing key, a null and a value of another type all read as absent, so callers need no type
// checks of their own.
std::optional<std::string> json_text(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // curl needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  // With no flags set, curl neither guesses a missing scheme nor accepts one it does not support,
  // so relative text is refused here.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts p;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  p.scheme = text::ascii_lower(*scheme);
  p.host = *host;
  p.port = url_part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
  p.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  if (p.path.empty()) p.path = "/";
  p.query = url_part(u.get(), CURLUPART_QUERY);
  return p;
}

// Lower-cases the path too, unlike comparable_url, and drops the query. A path of "/Api/" ends as
// "/api", and a bare "/" adds nothing after the origin.
std::optional<std::string> canonical_resource_uri(std::string_view endpoint) {
  auto p = parse_url(endpoint);
  if (!p) return std::nullopt;
  return text::ascii_lower(origin_of(*p) + std::string(trim_trailing_slashes(p->path)));
}

std::optional<std::string> url_origin(std::string_view url) {
  auto p = parse_url(url);
  if (!p) return std::nullopt;
  return origin_of(*p);
}

std::optional<std::string> protected_resource_metadata_url(std::string_view endpoint) {
  auto p = parse_url(endpoint);
  if (!p) return std::nullopt;
  // The suffix sits between origin and path: "/mcp/" becomes the suffix followed by "/mcp", while
  // a root path leaves the suffix last.
  return origin_of(*p) + std::string(kProtectedResourceSuffix) + std::string(trim_trailing_slashes(p->path));
}

std::vector<std::string> authorization_server_metadata_urls(std::string_view server_url) {
  // Trimming first keeps a double slash out of the joined address, since both suffixes begin with
  // one.
  const std::string base(trim_trailing_slashes(server_url));
  return {base + std::string(kAuthServerSuffix), base + std::string(kOpenIdSuffix)};
}

std::optional<std::string> comparable_url(std::string_view url) {
  auto p = parse_url(url);
  if (!p) return std::nullopt;
  // "/Api/" and "/Api" compare equal, but "/api" differs from both. The query takes no part in the
  // comparison.
  return origin_of(*p) + std::string(trim_trailing_slashes(p->path));
}

std::optional<std::string> oauth_url_refusal(std::string_view url) {
  auto p = parse_url(url);
  if (!p) return "not a URL: " + std::string(url);
  if (p->scheme == "https") return std::nullopt;
  if (p->scheme == "http") {
    auto host = net::url_host(url);
    if (host && net::is_loopback_host(*host)) return std::nullopt;
    return "plain http is accepted only on this machine, not for " + std::string(url);
  }
  return "unsupported scheme in " + std::string(url);
}

// ---- WWW-Authenticate -----------------------------------------------------------------------

std::optional<WwwAuthenticateChallenge> parse_www_authenticate(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  // One bad byte discards the whole header, not just the piece that holds it.
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  WwwAuthenticateChallenge out;
  std::string_view rest = *header;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view piece = text::trim_ascii(rest.substr(0, comma));
    // The size test guards the read of piece[6]. The blank after the word is required, so a
    // parameter whose name merely begins with "bearer" keeps its full name.
    if (piece.size() > 6 && text::ascii_lower(piece.substr(0, 6)) == "bearer" && text::is_ascii_space(piece[6]))
      piece = text::trim_ascii_start(piece.substr(6));
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = text::trim_ascii(piece.substr(0, eq));
      std::string_view value = text::trim_ascii(piece.substr(eq + 1));
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      // Names must match exactly in lower case, and a repeated name overwrites the earlier value.
      // From Bearer scope="a b", resource_metadata="u" this stores a b and u.
      if (name == "resource_metadata") out.resource_metadata = std::string(value);
      else if (name == "scope") out.scope = std::string(value);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A header with neither parameter still yields a challenge with both fields empty, which callers
  // can tell from the nullopt of an absent header.
  return out;
}

// ---- forms, PKCE, query ---------------------------------------------------------------------

std::string form_encode(std::string_view text) { return text::form_urlencode(text); }

// Keeps the order of the pairs and encodes names as well as values, so an "&" or "=" inside either
// cannot split a field.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(k) + "=" + form_encode(v);
  }
  return out;
}

// Hashes the verifier's characters as sent, not the random bytes behind them; the server repeats
// the same step on the text it receives.
std::string pkce_challenge(std::string_view verifier) {
  auto digest = crypto::sha256(verifier);
  return crypto::base64url_encode(crypto::ByteView(digest.data(), digest.size()));
}

// 32 bytes give 43 characters, the shortest verifier PKCE allows, so fewer bytes would make it
// invalid.
std::string new_pkce_verifier() { return crypto::base64url_encode(crypto::random_bytes(32)); }
std::string new_state() { return crypto::base64url_encode(crypto::random_bytes(16)); }

std::optional<std::string> find_query_param(std::string_view query, std::string_view name) {
  std::string_view rest = query;
  while (true) {
    const auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    // A piece without "=" is skipped, while "code=" counts as found with an empty value. The name
    // is compared before any decoding.
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      std::string_view raw = piece.substr(eq + 1);
      std::string decoded = text::percent_decode(raw);
      if (valid_utf8(decoded)) return decoded;
      return std::string(raw);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// Takes "GET /cb?code=a&state=b HTTP/1.1" to "code=a&state=b". Later lines of the request are
// ignored, and a line with no target or no "?" gives an empty string.
std::string request_query(std::string_view request_bytes) {
  std::string text = text::utf8_lossy(request_bytes);
  std::string_view line = text;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The second item between runs of white space.
  std::string_view target;
  int item = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && text::is_ascii_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !text::is_ascii_space(line[i])) ++i;
    // The start check keeps trailing blanks from counting as an item.
    if (i > start && ++item == 2) {
      target = line.substr(start, i - start);
      break;
    }
  }
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  // A target of "/cb?a=1?b=2" therefore yields "a=1".
  if (auto second = query.find('?'); second != std::string_view::npos) query = query.substr(0, second);
  return std::string(query);
}

// ---- the loopback page ----------------------------------------------------------------------

std::string html_escape(std::string_view text) {
  std::string out;
  // Each input byte is looked at once, so the "&" of an inserted entity is not escaped again, and
  // UTF-8 bytes pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string refused_page(std::string_view error_code) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorization refused</title></head>"
         "<body><p>The sign-in was refused (" +
         html_escape(error_code) + "). You can close this window.</p></body></html>";
}

// Content-Length counts bytes, which is what size() gives, so pages with non-ASCII text are also
// framed correctly.
std::string callback_answer(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// ---- token endpoint answers -----------------------------------------------------------------

std::optional<std::uint64_t> parse_expires_in(const nlohmann::json& value) {
  // Unsigned must be tested first: is_number_integer is true for unsigned values as well, and
  // reading those as int64 would spoil any above its maximum.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.get_ref<const std::string&>();
  // Only one sign is removed, so "+60" gives 60 while "++60" fails in the digit loop.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With n = 1844674407370955161 a next
    // digit of 5 lands exactly on the 64-bit maximum, and a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::int64_t expiry_after(std::int64_t now, std::uint64_t expires_in) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Compares against the room left before adding, because signed overflow is undefined. With now
  // 10 below the maximum and expires_in 20, the result is held at the maximum.
  if (now >= 0 && expires_in > static_cast<std::uint64_t>(kMax - now)) return kMax;
  return now + static_cast<std::int64_t>(expires_in);
}

std::string status_line(long status) {
  const char* phrase = "<unknown status code>";
  switch (status) {
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 204: phrase = "No Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    default: break;
  }
  return std::to_string(status) + " " + phrase;
}

namespace {

// A 2xx status alone is not enough: a body without a usable access_token is a failure.
TokenAnswer read_grant(std::string_view body) {
  // The false argument turns parse errors into a discarded value instead of an exception.
  auto j = qm::json::parse_capped(body, nullptr, false);
  if (j.is_discarded()) return TokenFailed{"token response is not JSON"};
  auto access = json_text(j, "access_token");
  if (!access || access->empty()) return TokenFailed{"token response has no access_token"};
  TokenGrant g;
  g.access_token = *access;
  // An empty refresh token is treated as not sent, which keeps the grant's non-empty rule.
  if (auto r = json_text(j, "refresh_token"); r && !r->empty()) g.refresh_token = *r;
  // An unreadable lifetime leaves expires_in empty but does not spoil the grant.
  if (j.is_object() && j.contains("expires_in")) g.expires_in = parse_expires_in(j["expires_in"]);
  return g;
}

}  // namespace

TokenAnswer read_refresh_answer(long status, std::string_view body) {
  if (status >= 200 && status <= 299) return read_grant(body);
  auto j = qm::json::parse_capped(body, nullptr, false);
  auto error = j.is_discarded() ? std::nullopt : json_text(j, "error");
  auto description = j.is_discarded() ? std::nullopt : json_text(j, "error_description");
  // Other codes stay TokenFailed, so a 503 carrying temporarily_unavailable is not taken for a
  // rejected grant; its message is "503 Service Unavailable: temporarily_unavailable".
  if (error && (*error == "invalid_grant" || *error == "invalid_client" || *error == "unauthorized_client"))
    return TokenRejected{*error, description};
  // Prefers the error code, then the description, then the start of the raw body, cut so that a
  // long error page cannot fill the message.
  std::string detail;
  if (error) detail = *error;
  else if (description) detail = *description;
  else detail = first_chars(text::trim_ascii(body), 300);
  return TokenFailed{status_line(status) + ": " + detail};
}

TokenAnswer read_exchange_answer(long status, std::string_view body) {
  if (status >= 200 && status <= 299) return read_grant(body);
  auto j = qm::json::parse_capped(body, nullptr, false);
  auto error = j.is_discarded() ? std::nullopt : json_text(j, "error");
  // Here any error code is a rejection, unlike in a refresh. Without one, only the status is
  // reported and the body is left out.
  if (error) return TokenRejected{*error, json_text(j, "error_description")};
  return TokenFailed{status_line(status)};
}

// ---- registration ---------------------------------------------------------------------------

std::string registration_body(std::string_view redirect_uri) {
  // ordered_json writes keys in the order given, where plain json would sort them. The explicit
  // array() calls keep one-element lists as arrays. "none" registers a public client, one that
  // sends no secret to the token endpoint.
  nlohmann::ordered_json body = {{"redirect_uris", nlohmann::ordered_json::array({std::string(redirect_uri)})},
                                 {"client_name", std::string(kClientName)},
                                 {"token_endpoint_auth_method", "none"},
                                 {"grant_types", nlohmann::ordered_json::array({"authorization_code", "refresh_token"})},
                                 {"response_types", nlohmann::ordered_json::array({"code"})}};
  // dump() throws on text that is not UTF-8, so the redirect URI must be valid UTF-8.
  return body.dump();
}

}  // namespace qm::mcp::oauth
