/*
 * Fetches one http or https URL with libcurl and follows redirects itself. raw_fetch checks the
 * URL, sets up one handle with three callbacks, and performs one request per hop under a single
 * deadline. The callbacks share a Transfer with the loop: open_socket judges the address before a
 * connection is made, on_header notes the status and declared length, and on_body collects bytes
 * up to the limit. After a hop the loop reads the Transfer to choose between an error, another hop
 * and the finished response. Callers sort failures by their wording, so the error texts and the
 * two refusal tests must change together.
 */
#include "src/web_fetch/raw_fetch.h"

#include "platform/net/curl_easy.h"
#include "platform/secrets/redact.h"
#include "src/web_fetch/address_rule.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

namespace qm::web_fetch {
namespace {

// Ten redirects may be followed, so a fetch makes at most eleven requests: at hop 10 a further
// redirect gives 10 + 1 > 10 and fails.
constexpr int kMaxRedirects = 10;
constexpr std::string_view kBlockedRedirect = "Blocked redirect into a private network: ";

// The phrase comes from the number and not from the response, since HTTP/2 sends none. A code
// missing here, such as 599, reads "HTTP error: 599 <unknown status code>".
const char* reason_phrase(long code) {
  switch (code) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// State shared by the callbacks and the loop in raw_fetch. The body, status, declared length and
// hop fields are set anew for a hop; `blocked` is not cleared, because raw_fetch returns as soon
// as it finds it set. The two pointers must be filled in before the first perform.
struct Transfer {
  std::string body;
  long status = 0;                        // of the response head being read
  std::optional<std::uint64_t> declared;  // its Content-Length
  bool declared_too_large = false;
  bool too_large = false;
  const RawFetchOptions* options = nullptr;
  const AddressRule* rule = nullptr;
  std::string hop_url;   // the URL of the hop under way
  std::string hop_host;  // and its host
  std::optional<std::string> blocked;
};

// Every connection of every hop passes here before it is made, after name resolution.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const sockaddr* a = &address->addr;
  net::AddressClass c = t->options->classify ? t->options->classify(a) : net::classify_address(a);
  // Returning CURL_SOCKET_BAD makes libcurl report just a failed connection, so the real reason is
  // kept in `blocked`. It stays set even if libcurl goes on to try another address of the same
  // host, and raw_fetch then refuses the hop whatever that attempt gave.
  if (auto refusal = t->rule->judge(t->hop_host, c, address_text(a), t->hop_url)) {
    t->blocked = std::move(refusal);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// Receives one header line per call. A status line starts a new head, and one request can bring
// several (an interim 1xx before the final one), so the values of the earlier head are dropped
// there. Returning anything but the full size would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->declared.reset();
    t->status = 0;
    // Reads the three characters after the first space: in "HTTP/1.1 200 OK" the space is at 8, so
    // characters 9 to 11 give 200. A shorter line leaves the status at 0, and on_body then
    // discards the body.
    if (auto sp = line.find(' '); sp != std::string_view::npos && line.size() >= sp + 4)
      std::from_chars(line.data() + sp + 1, line.data() + sp + 4, t->status);
    return size * n;
  }
  constexpr std::string_view key = "content-length:";
  if (line.size() > key.size()) {
    std::string head(line.substr(0, key.size()));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == key) {
      std::uint64_t v = 0;
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      // Parsing stops at the line's closing CR. A value that is no number or overflows leaves
      // `declared` unset, and the running count in on_body still holds the limit.
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), v);
      if (r.ec == std::errc()) t->declared = v;
    }
  }
  return size * n;
}

// Returning 0 for a non-empty chunk makes libcurl abort with a write error; the flag set
// beforehand lets raw_fetch tell a size refusal from a network failure.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The body of a redirect or an error is never kept.
  if (t->status < 200 || t->status > 299) return len;
  const std::uint64_t limit = t->options->byte_limit;
  // An empty body marks the first chunk, so an oversized declaration is refused before a byte is
  // stored. It also keeps the reserve below from exceeding the limit on a server's word.
  if (t->body.empty() && t->declared && *t->declared > limit) {
    t->declared_too_large = true;
    return 0;
  }
  if (t->body.empty() && t->declared) t->body.reserve(static_cast<std::size_t>(*t->declared));
  // The limit itself is allowed: with a limit of 100 and 90 bytes held, a chunk of 10 is kept and
  // one of 11 is refused.
  if (t->body.size() + len > limit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// The cause of a URL that does not parse, in the words of the URL standard's parser.
std::string url_error_text(CURLUcode uc) {
  switch (uc) {
    case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_NO_HOST: return "empty host";
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    default: break;
  }
  return curl_url_strerror(uc);
}

// The scheme of an http(s) URL, or the error text: "Invalid URL: {cause}" in the words of
// the URL standard's parser, or "Unsupported URL scheme: {scheme}".
std::optional<std::string> scheme_of(const std::string& url, std::string* error) {
  // The scheme is judged before the full parse, so an ftp URL is reported as unsupported even if
  // the rest of it is malformed.
  auto scheme = net::leading_url_scheme(url);
  if (!scheme) {
    *error = "Invalid URL: relative URL without a base";
    return std::nullopt;
  }
  if (*scheme != "http" && *scheme != "https") {
    *error = "Unsupported URL scheme: " + *scheme;
    return std::nullopt;
  }
  CURLU* parsed = curl_url();
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(parsed, curl_url_cleanup);
  if (CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    *error = fmt::format("Invalid URL: {}", url_error_text(uc));
    return std::nullopt;
  }
  return scheme;
}

}  // namespace

// Works by prefix: the first is put before a redirect target refused in raw_fetch, the second is
// the constant for refused connections. Rewording either text elsewhere without its constant would
// break this test.
bool is_private_network_refusal(const std::string& error) {
  return error.starts_with(kBlockedRedirect) || error.starts_with(kBlockedConnection);
}

std::string source_limit_refusal() {
  return fmt::format("Response exceeds the {} byte source limit", kRawFetchByteLimit);
}

bool is_size_refusal(const std::string& error) {
  // The plain request's words, a rendering program's (tier_programs.cpp) and the hidden
  // window's delivery limit (platform/shell/wvf_window.cpp).
  return error.starts_with("Response exceeds the ") ||
         error.find(fmt::format(" output exceeds the {} byte limit", kRawFetchByteLimit)) != std::string::npos ||
         error == "the hidden window's page was over the 20 MiB limit";
}

// Empty when the URL is acceptable, otherwise the error text; it makes no request.
std::optional<std::string> web_url_error(const std::string& url) {
  std::string error;
  if (!scheme_of(url, &error)) return error;
  return std::nullopt;
}

std::expected<RawResponse, std::string> raw_fetch(const std::string& url, const RawFetchOptions& options,
                                                  const rt::CancellationToken& cancel) {
  if (auto bad = web_url_error(url)) return std::unexpected(std::move(*bad));
  std::string error;

  net::CurlOptions o;
  o.url = url;
  o.user_agent = "Mozilla/5.0 (compatible; Quillmere/1.0)";
  o.headers.push_back("Accept: image/*, text/*, application/json, application/xml, */*");
  o.headers.insert(o.headers.end(), options.headers.begin(), options.headers.end());
  o.connect_limit = std::chrono::seconds(10);
  // Redirects are followed here, one hop at a time, so that each hop's target is checked
  // (libcurl follows none: `redirects` stays 0).
  auto easy = net::CurlEasy::open(std::move(o));
  if (!easy) return std::unexpected(std::string("HTTP request failed: could not start the HTTP client"));
  CURL* curl = easy->handle();
  // Only the URL first asked for can be handed to the rule as allowed. A redirect target is not
  // added, so permission for one private host does not carry over to another.
  const AddressRule rule(options.requested_private_host_allowed ? std::string_view(url) : std::string_view());
  Transfer t;
  t.options = &options;
  t.rule = &rule;
  curl_slist* resolve = nullptr;
  for (const auto& r : options.resolve) resolve = curl_slist_append(resolve, r.c_str());
  // libcurl does not copy this list, so it has to outlive the perform calls; the guard frees it on
  // every return.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> resolve_guard(resolve, curl_slist_free_all);

  if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  // One deadline covers the whole chain: with a limit of 30 seconds, a first hop that takes 12
  // leaves 18 for the next.
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected(fmt::format("HTTP request failed: {}", curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
    easy->set_time_limit(left);
    easy->set_url(current);
    // open_socket reads these two during perform, so they must name the new hop before it starts.
    // The body must be emptied as well, since on_body takes an empty one to mean the first chunk.
    t.hop_url = current;
    t.hop_host = net::url_host(current).value_or("");
    t.body.clear();
    t.status = 0;
    t.declared.reset();
    const net::CurlResult rc = easy->perform(cancel);
    // The order of these checks decides which cause is reported. A cancel, a blocked address and a
    // size refusal each also make the transfer fail, so they are tested before the general
    // transport error, which would hide them.
    if (cancel.is_cancelled()) return std::unexpected(std::string("Fetch stopped"));
    if (t.blocked) return std::unexpected(std::move(*t.blocked));
    const long status = easy->status();
    const bool ok = status >= 200 && status <= 299;
    if (ok && t.declared_too_large)
      return std::unexpected(fmt::format("Response exceeds the {} byte source limit (declared {} bytes)",
                                         options.byte_limit, *t.declared));
    if (ok && t.too_large)
      return std::unexpected(fmt::format("Response exceeds the {} byte source limit", options.byte_limit));
    // With a status already received, a failed transfer is sorted out further down, as a redirect,
    // an HTTP error or a broken body.
    if (!rc.ok() && status == 0) return std::unexpected(fmt::format("HTTP request failed: {}", rc.error));
    char* location = nullptr;
    // With following switched off, libcurl gives here the absolute URL it would have gone to, with
    // a relative Location already resolved. The string belongs to the handle, so it is copied
    // before the next request. A redirect status without a target ends as an HTTP error such as
    // "302 Found".
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) {
      if (hop + 1 > kMaxRedirects)
        return std::unexpected(fmt::format("HTTP request failed: {}", curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
      std::string next = location;
      auto next_scheme = scheme_of(next, &error);
      if (!next_scheme || (*next_scheme != "http" && *next_scheme != "https"))
        return std::unexpected(fmt::format("HTTP request failed: {}", curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
      // A numeric target, or a name of this machine ("localhost.", which the resolver may not
      // know), is judged before any connection; any other name when it is connected to.
      if (auto host = net::url_host(next); host && !rule.allows(*host)) {
        auto literal = net::classify_ip_literal(rule_host(*host));
        if ((literal && net::is_non_public(*literal)) || net::is_loopback_host(*host))
          return std::unexpected(std::string(kBlockedRedirect) + net::redact_url(next));
      }
      current = std::move(next);
      continue;
    }
    if (!ok) return std::unexpected(fmt::format("HTTP error: {} {}", status, reason_phrase(status)));
    // The head was a success but the body broke off, so the partial body is not returned.
    if (!rc.ok()) return std::unexpected(fmt::format("Failed to read response body: {}", rc.error));
    RawResponse out;
    out.body = std::move(t.body);
    char* ct = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) {
      std::string_view v = ct;
      // A Content-Type with a control character other than tab, or with a byte above 126, is not
      // taken over; the page itself is still returned.
      bool clean = std::all_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 32 && u <= 126);
      });
      if (clean) out.content_type = v;
    }
    char* final_url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
    out.url = final_url ? final_url : current;
    return out;
  }
}

}  // namespace qm::web_fetch
