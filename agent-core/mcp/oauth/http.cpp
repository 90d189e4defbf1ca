#include "agent-core/mcp/oauth/http.h"

#include <curl/curl.h>

#include <memory>

#include "platform/text/ascii.h"

namespace qm::mcp::oauth {
namespace {

struct Transfer {
  HttpReply reply;
  bool too_large = false;
  const rt::CancellationToken* token = nullptr;
};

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
  if (colon != std::string_view::npos && t->reply.headers.size() < 200)
    t->reply.headers.emplace_back(std::string(text::trim_ascii(line.substr(0, colon))),
                                  std::string(text::trim_ascii(line.substr(colon + 1))));
  return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->token && t->token->is_cancelled() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  const std::string want = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == want) return v;
  return std::nullopt;
}

bool header_allowed(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::expected<HttpReply, std::string> http_call(const HttpCall& call, const rt::CancellationToken& token) {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("could not start an HTTP request"));
  Transfer t;
  t.token = &token;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.limit.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  for (const auto& [k, v] : call.headers)
    if (header_allowed(k, v)) add(k + ": " + v);
  add("Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (call.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = call.body ? *call.body : std::string();
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (call.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (token.is_cancelled()) return std::unexpected(std::string("the request was cancelled"));
    if (t.too_large) return std::unexpected("the answer exceeded " + std::to_string(kMaxOAuthBody) + " bytes");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return std::unexpected("timed out after " + std::to_string(call.limit.count()) + " ms");
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.reply.status);
  return std::move(t.reply);
}

}  // namespace qm::mcp::oauth
