#pragma once
// The pure pieces of an MCP server's OAuth sign-in: the texts read from the wire (the
// WWW-Authenticate challenge, a token endpoint's answer, the loopback callback's query) and the
// texts written to it (well-known addresses, the resource identifier, form bodies, PKCE, the
// page the browser is shown). Nothing here touches the network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::mcp::oauth {

// The client id used when the authorization server offers no registration.
inline constexpr std::string_view kFixedClientId = "quillmere-desktop";
inline constexpr std::string_view kClientName = "Quillmere Desktop";
inline constexpr std::string_view kProtectedResourceSuffix = "/.well-known/oauth-protected-resource";
inline constexpr std::string_view kAuthServerSuffix = "/.well-known/oauth-authorization-server";
inline constexpr std::string_view kOpenIdSuffix = "/.well-known/openid-configuration";

// ---- URLs -----------------------------------------------------------------------------------

// The parts of an absolute URL (through libcurl's URL parser). `port` is empty when the URL
// names none or names its scheme's default; `host` keeps IPv6 brackets.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;
  std::string port;
  std::string path;  // "/" at least
  std::optional<std::string> query;
};
std::optional<UrlParts> parse_url(std::string_view url);

// scheme "://" host [":" port] path-without-trailing-slashes, all lower case; nothing when the
// text is no URL.
std::optional<std::string> canonical_resource_uri(std::string_view endpoint);

// scheme "://" host [":" port] (scheme and host lower case).
std::optional<std::string> url_origin(std::string_view url);

// The endpoint's protected-resource metadata address: its origin, the well-known suffix, then
// its path without trailing slashes.
std::optional<std::string> protected_resource_metadata_url(std::string_view endpoint);

// The two places an authorization server's metadata may be, in the order they are tried.
std::vector<std::string> authorization_server_metadata_urls(std::string_view server_url);

// An issuer, resource or server address in the form two spellings of one address share:
// scheme and host in lower case, no default port, no trailing slashes (the path keeps its case).
std::optional<std::string> comparable_url(std::string_view url);

// Null when `url` may carry OAuth traffic: https anywhere, plain http only to this machine
// (127.0.0.0/8, ::1, localhost). Otherwise why not.
std::optional<std::string> oauth_url_refusal(std::string_view url);

// ---- WWW-Authenticate -----------------------------------------------------------------------

struct WwwAuthenticateChallenge {
  std::optional<std::string> resource_metadata;
  std::optional<std::string> scope;
};

// Reads the first challenge value (nothing when absent or when it holds a byte other than tab
// or printable ASCII). Splits at every comma, drops a leading "Bearer " in any case, takes
// name=value pairs with the value's surrounding double quotes stripped.
std::optional<WwwAuthenticateChallenge> parse_www_authenticate(std::optional<std::string_view> header);

// ---- forms, PKCE, query ---------------------------------------------------------------------

// application/x-www-form-urlencoded: unreserved bytes stay, a blank becomes "+", every other
// byte "%XX".
std::string form_encode(std::string_view text);
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);

// The S256 challenge of a verifier: base64url (no padding) of its SHA-256.
std::string pkce_challenge(std::string_view verifier);
// 32 secure random bytes in base64url (43 characters); a state is 16 bytes (22 characters).
std::string new_pkce_verifier();
std::string new_state();

// A query parameter's value: the first piece named exactly `name`, percent-decoded ("+" kept);
// the raw value when the decoded bytes are not UTF-8.
std::optional<std::string> find_query_param(std::string_view query, std::string_view name);

// The query of an HTTP request's first line: between the target's first "?" and the next "?".
std::string request_query(std::string_view request_bytes);

// ---- the loopback page ----------------------------------------------------------------------

// The 170-byte page shown after a completed authorization.
inline constexpr std::string_view kCallbackPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorization complete</title></head>"
    "<body><p>Authorization complete. You can close this window.</p></body></html>";
// The page for a refused authorization, naming the server's error code (HTML-escaped).
std::string refused_page(std::string_view error_code);
// The whole HTTP answer around a page.
std::string callback_answer(std::string_view page);
std::string html_escape(std::string_view text);

// ---- token endpoint answers -----------------------------------------------------------------

// A JSON non-negative integer, or a string of decimal digits with an optional leading "+";
// anything else (a sign alone, a fraction, a negative number, 64-bit overflow) is nothing.
std::optional<std::uint64_t> parse_expires_in(const nlohmann::json& value);

// Unix seconds `expires_in` after `now`, held inside the signed 64-bit range.
std::int64_t expiry_after(std::int64_t now, std::uint64_t expires_in);

// The first `n` characters (UTF-8 sequences) of a text.
std::string first_chars(std::string_view text, std::size_t n);

// "400 Bad Request"; "<unknown status code>" in place of a phrase the status has none of.
std::string status_line(long status);

struct TokenGrant {
  std::string access_token;
  std::optional<std::string> refresh_token;  // non-empty when present
  std::optional<std::uint64_t> expires_in;
};
struct TokenRejected {
  std::string error;
  std::optional<std::string> description;
};
struct TokenFailed {
  std::string message;
};
using TokenAnswer = std::variant<TokenGrant, TokenRejected, TokenFailed>;

// A refresh answer: 2xx with a non-empty access_token is a grant; an error status whose
// `error` is exactly invalid_grant, invalid_client or unauthorized_client is a rejection;
// everything else fails with a text.
TokenAnswer read_refresh_answer(long status, std::string_view body);

// A code-exchange answer: a grant or a failure (the caller shows one text for every failure;
// a refused exchange keeps its error code for the log).
TokenAnswer read_exchange_answer(long status, std::string_view body);

// ---- registration ---------------------------------------------------------------------------

// The registration request body for one redirect URI, keys in their fixed order.
std::string registration_body(std::string_view redirect_uri);

}  // namespace qm::mcp::oauth
