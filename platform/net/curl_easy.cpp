#include "platform/net/curl_easy.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/secrets/redact.h"

namespace qm::net {
namespace {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_http_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

struct CurlEasy::State {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  CurlOptions options;  // owns the URL, agent and body texts the handle points at
  char error_text[CURL_ERROR_SIZE] = {0};
  const rt::CancellationToken* token = nullptr;
  std::stop_token stop;

  ~State() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<State*>(self_ptr);
    const bool cancelled = (self->token && self->token->is_cancelled()) || self->stop.stop_requested();
    return cancelled ? 1 : 0;
  }
};

bool CurlResult::aborted() const { return code == CURLE_ABORTED_BY_CALLBACK; }
bool CurlResult::timed_out() const { return code == CURLE_OPERATION_TIMEDOUT; }

std::optional<CurlEasy> CurlEasy::open(CurlOptions options) {
  curl_global_once();
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  s->easy = curl_easy_init();
  if (!s->easy) return std::nullopt;
  const CurlOptions& o = s->options;
  CURL* e = s->easy;
  // Every credential that leaves with a request is known by value from here on, so that no
  // text shows it whatever shape it comes back in (a server that quotes the request's
  // headers or address in its error body).
  remember_url_secrets(o.url);
  remember_proxy_secrets();
  for (const auto& line : o.headers) {
    if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string_view value = std::string_view(line).substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      remember_header_secret(std::string_view(line).substr(0, colon), value);
    }
  }

  curl_easy_setopt(e, CURLOPT_URL, o.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->error_text);

  for (const auto& line : o.headers) {
    curl_slist* next = curl_slist_append(s->headers, line.c_str());
    if (!next) return std::nullopt;
    s->headers = next;
  }
  // libcurl would otherwise add "Expect: 100-continue" to a large body and wait for an answer.
  curl_slist* next = curl_slist_append(s->headers, "Expect:");
  if (!next) return std::nullopt;
  s->headers = next;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s->headers);
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());

  if (o.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, o.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body.size()));
    if (o.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  }

  if (o.redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(o.redirects));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }

  if (o.connect_limit.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_limit.count()));
  if (o.time_limit.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.time_limit.count()));
  if (o.stall_limit.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_limit.count()));
  }
  if (o.max_body > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body));

  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &State::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, s.get());
  return CurlEasy(std::move(s));
}

CurlEasy::CurlEasy(std::unique_ptr<State> state) : s_(std::move(state)) {}
CurlEasy::~CurlEasy() = default;
CurlEasy::CurlEasy(CurlEasy&&) noexcept = default;
CurlEasy& CurlEasy::operator=(CurlEasy&&) noexcept = default;

CURL* CurlEasy::handle() const { return s_->easy; }

void CurlEasy::set_url(const std::string& url) {
  remember_url_secrets(url);
  s_->options.url = url;
  curl_easy_setopt(s_->easy, CURLOPT_URL, s_->options.url.c_str());
}

void CurlEasy::set_time_limit(std::chrono::milliseconds limit) {
  s_->options.time_limit = limit;
  curl_easy_setopt(s_->easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(limit.count(), 0)));
}

CurlResult CurlEasy::perform(const rt::CancellationToken& token) {
  s_->token = &token;
  s_->error_text[0] = '\0';
  const CURLcode code = curl_easy_perform(s_->easy);
  s_->token = nullptr;
  return result_of(code);
}

void CurlEasy::abort_on(std::stop_token stop) { s_->stop = std::move(stop); }

CurlResult CurlEasy::result_of(int code) const {
  CurlResult r;
  r.code = code;
  if (code != CURLE_OK)
    // libcurl's own account names what failed where ("Failed to connect to host port 443 ...",
    // "Could not resolve host: x"); the code's general text only when it wrote none. It may
    // quote a whole address, a proxy's password included ("Unsupported proxy scheme for
    // 'foo://user:password@host'"): that goes through the rule for shown addresses.
    r.error = s_->error_text[0] ? redact_urls_in(s_->error_text) : curl_easy_strerror(static_cast<CURLcode>(code));
  return r;
}

long CurlEasy::status() const {
  long code = 0;
  curl_easy_getinfo(s_->easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::optional<std::string> header_refusal(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return is_http_token_char(static_cast<unsigned char>(c));
      }))
    return "invalid HTTP header name";
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return "failed to parse header value: character outside the legal range";
  }
  return std::nullopt;
}

}  // namespace qm::net
