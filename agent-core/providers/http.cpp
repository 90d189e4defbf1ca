#include "agent-core/providers/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/net/curl_easy.h"
#include "platform/secrets/redact.h"

namespace qm::providers {
namespace {

// Above this many unread bytes the transfer is paused until the reader catches up, which
// bounds memory whatever the size of the body.
constexpr std::size_t kHighWater = 256 * 1024;

// A limit in whole seconds from the environment (tests shorten the limits), else `fallback`.
long limit_seconds_from_env(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  long value = 0;
  auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
  if (ec != std::errc() || *end != '\0' || value <= 0) return fallback;
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// After a reader stops at its protocol's last frame, at most this much of the rest of the
// body is read, for at most this long, so that the connection can be kept for the next request.
constexpr std::size_t kSettleBytes = 64 * 1024;
constexpr std::chrono::milliseconds kSettleTime{100};
// Idle connections kept in the shared cache, over all hosts.
constexpr long kKeptConnections = 64;

// One cache of open connections (with their DNS entries and TLS sessions) for the whole
// process: every request to a host that has an idle connection reuses it, so the rounds of an
// agent run and the side work of a turn cost no new TCP or TLS handshake. libcurl takes the
// locks around every use of the shared data; one mutex per kind of data.
class SharedConnections {
 public:
  SharedConnections() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* handle() const { return share_; }

 private:
  std::mutex& mutex_of(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return mutexes_[i < mutexes_.size() ? i : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->mutex_of(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->mutex_of(data).unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

CURLSH* shared_connections() {
  // Never destroyed: handles may still be in use on other threads while the process exits.
  static SharedConnections* shared = new SharedConnections();
  return shared->handle();
}

}  // namespace

std::optional<std::string> check_header(std::string_view name, std::string_view value) {
  return net::header_refusal(name, value);
}

HttpClientBuilder& HttpClientBuilder::default_header(std::string name, std::string value) {
  headers_.push_back({std::move(name), std::move(value)});
  return *this;
}

HttpClientBuilder& HttpClientBuilder::user_agent(std::string agent) {
  user_agent_ = std::move(agent);
  return *this;
}

std::expected<HttpClientHandle, std::string> HttpClientBuilder::build() const {
  for (const auto& h : headers_)
    if (auto bad = check_header(h.name, h.value)) return std::unexpected(*bad);
  if (auto bad = check_header("User-Agent", user_agent_)) return std::unexpected(*bad);
  return std::make_shared<const HttpClient>(headers_, user_agent_);
}

HttpClientHandle plain_http_client() { return std::make_shared<const HttpClient>(std::vector<Header>{}, ""); }

struct HttpStream::Impl {
  CURLM* multi = nullptr;
  std::optional<net::CurlEasy> easy;
  std::string url;  // for the error texts
  std::stop_token token;
  std::optional<std::stop_callback<std::function<void()>>> wake;
  long connect_limit_s = kConnectLimitSeconds;
  long stall_limit_s = kStallLimitSeconds;

  std::string pending;  // body bytes received and not yet read
  bool paused = false;
  bool headers_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::vector<Header> response_headers;

  ~Impl() {
    settle();
    wake.reset();
    if (multi && easy) curl_multi_remove_handle(multi, easy->handle());
    easy.reset();
    if (multi) curl_multi_cleanup(multi);
  }

  // A reader that stopped at its protocol's last frame leaves the end of the body unread;
  // closing the transfer then would close its connection too. So the rest is read, briefly
  // and only a little of it, and a transfer that completes leaves its connection in the cache.
  // A cancelled transfer is closed at once.
  void settle() {
    if (done || !easy || !multi) return;
    auto deadline = std::chrono::steady_clock::now() + kSettleTime;
    std::size_t drained = 0;
    while (!done && !token.stop_requested()) {
      drained += pending.size();
      pending.clear();
      auto now = std::chrono::steady_clock::now();
      if (drained > kSettleBytes || now >= deadline) return;
      if (paused) {
        paused = false;
        curl_easy_pause(easy->handle(), CURLPAUSE_CONT);
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) done = true;
      if (done || !pending.empty()) continue;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait, 1)), nullptr);
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->response_headers.clear();  // a new response (after 100 Continue or similar)
    } else if (line == "\r\n" || line == "\n") {
      if (self->easy->status() >= 200) self->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
      self->response_headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->headers_done = true;
    if (self->pending.size() >= kHighWater) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending.append(data, size * count);
    return size * count;
  }
};

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStream::~HttpStream() = default;

std::optional<std::string> HttpStream::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& h : impl_->response_headers)
    if (iequals(h.name, name)) found = h.value;
  return found;
}

std::expected<std::unique_ptr<HttpStream>, CompletionError> HttpStream::open(const HttpClientHandle& client,
                                                                              HttpRequest request,
                                                                              std::stop_token token) {
  auto impl = std::make_unique<Impl>();
  // Only ever shown (in an error text): masked as every shown address is.
  impl->url = net::redact_url(request.url);
  impl->token = token;

  net::CurlOptions o;
  o.url = std::move(request.url);
  o.user_agent = client->user_agent();
  o.method = std::move(request.method);
  o.body = std::move(request.body);
  // Request headers replace default headers of the same name.
  std::vector<Header> all;
  for (const auto& h : client->default_headers()) {
    bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                  [&](const Header& r) { return iequals(r.name, h.name); });
    if (!overridden) all.push_back(h);
  }
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  for (const auto& h : all) {
    if (auto bad = check_header(h.name, h.value)) return std::unexpected(CompletionError::http(*bad));
    o.headers.push_back(h.name + ": " + h.value);
  }
  // No wait without an end: a server that never accepts, or accepts and then sends nothing.
  impl->connect_limit_s = limit_seconds_from_env(kConnectLimitEnv, kConnectLimitSeconds);
  impl->stall_limit_s = limit_seconds_from_env(kStallLimitEnv, kStallLimitSeconds);
  if (request.connect_limit_s > 0) impl->connect_limit_s = request.connect_limit_s;
  o.connect_limit = std::chrono::seconds(impl->connect_limit_s);
  if (request.stall_limit) o.stall_limit = std::chrono::seconds(impl->stall_limit_s);

  impl->easy = net::CurlEasy::open(std::move(o));
  impl->multi = curl_multi_init();
  if (!impl->easy || !impl->multi) return std::unexpected(CompletionError::http("cannot create an HTTP handle"));
  impl->easy->abort_on(token);
  CURL* e = impl->easy->handle();
  if (CURLSH* share = shared_connections()) curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, impl.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, impl.get());
  // Each request has a multi handle of its own, and connections are shared between them:
  // a request takes an idle connection or opens one, never a stream on a connection another
  // handle is driving (that one's transfers move only while its owner reads).
  curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  // The shared cache is trimmed to the limit of the multi handle that returns a connection,
  // four per handle by default: requests run side by side to one host would close all but four
  // of their connections each time and connect anew on the next round.
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  curl_multi_add_handle(impl->multi, e);
  CURLM* multi = impl->multi;
  impl->wake.emplace(token, std::function<void()>([multi] { curl_multi_wakeup(multi); }));

  std::unique_ptr<HttpStream> stream(new HttpStream(std::move(impl)));
  // Drive the transfer until the status line and headers are complete.
  while (!stream->impl_->headers_done && !stream->impl_->done) {
    if (auto r = stream->pump_until_data(); !r) return std::unexpected(r.error());
    if (!stream->impl_->pending.empty()) break;
  }
  if (stream->impl_->done && stream->impl_->result != CURLE_OK && !stream->impl_->headers_done) {
    if (auto r = stream->pump_until_data(); !r) return std::unexpected(r.error());
  }
  stream->status_ = stream->impl_->easy->status();
  return stream;
}

// Runs the transfer until unread body bytes exist, the transfer ends, or the headers have
// just completed. Failures of the transfer surface here.
std::expected<void, CompletionError> HttpStream::pump_until_data() {
  Impl& s = *impl_;
  bool had_headers = s.headers_done;
  while (true) {
    if (s.token.stop_requested()) return std::unexpected(CompletionError::cancelled());
    if (!s.pending.empty()) return {};
    if (s.done) {
      const net::CurlResult result = s.easy->result_of(s.result);
      if (result.ok()) return {};
      if (result.aborted()) return std::unexpected(CompletionError::cancelled());
      if (result.timed_out()) {
        // Which limit ended the wait: before the connection was made, or after it.
        curl_off_t connected = 0;
        curl_easy_getinfo(s.easy->handle(), CURLINFO_CONNECT_TIME_T, &connected);
        return std::unexpected(CompletionError::http(
            connected == 0 ? fmt::format(fmt::runtime(kConnectLimitText), s.connect_limit_s)
                           : fmt::format(fmt::runtime(kStallLimitText), s.stall_limit_s)));
      }
      // Written only here, from libcurl's own failure code: the interface reads a service that
      // could not be reached by these words at the front of an HttpError.
      return std::unexpected(CompletionError::http("error sending request for url (" + s.url + "): " + result.error));
    }
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.easy->handle(), CURLPAUSE_CONT);
      continue;
    }
    int running = 0;
    curl_multi_perform(s.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        s.done = true;
        s.result = msg->data.result;
      }
    }
    if (!s.pending.empty() || s.done) continue;
    if (!had_headers && s.headers_done) return {};
    if (s.paused) continue;
    curl_multi_poll(s.multi, nullptr, 0, 1000, nullptr);
  }
}

std::expected<bool, CompletionError> HttpStream::read(std::string& out) {
  if (auto r = pump_until_data(); !r) return std::unexpected(r.error());
  if (impl_->pending.empty()) return false;
  if (out.empty()) {
    out.swap(impl_->pending);
  } else {
    out.append(impl_->pending);
    impl_->pending.clear();
  }
  return true;
}

std::expected<std::string, CompletionError> HttpStream::read_all(std::size_t limit, bool keep_partial) {
  std::string body;
  std::string piece;
  while (true) {
    piece.clear();
    auto more = read(piece);
    if (!more) {
      if (keep_partial && more.error().kind != CompletionError::Kind::Cancelled) return body;
      return std::unexpected(more.error());
    }
    if (!*more) return body;
    if (body.size() + piece.size() > limit) {
      if (keep_partial) {
        body.append(piece, 0, limit - body.size());
        return body;
      }
      return std::unexpected(CompletionError::response("response body larger than " + std::to_string(limit) +
                                                       " bytes"));
    }
    body += piece;
  }
}

}  // namespace qm::providers
