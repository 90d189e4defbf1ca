/*
 * Runs an httplib server on a thread of its own, where one handler records a request, picks a
 * reply and streams it as a chunked body. Test and server threads share the request list, the
 * replies and the stall flag under mutex_; the stop and reuse switches are atomics. A reply must
 * be scripted before the client sends, or the answer is a 500. The constructor returns once the
 * server is running.
 */
#include "tests/agent_core/fake_provider.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace qm::providers::testing {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  // Keys were lowered when recorded, so the asked name must be too. If a header came twice this
  // gives one of them; header_count tells.
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::size_t RecordedRequest::header_count(const std::string& name) const { return headers.count(lower(name)); }

FakeProvider::FakeProvider() : server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.target;
    for (const auto& [k, v] : req.headers) recorded.headers.emplace(lower(k), v);
    recorded.body = req.body;
    recorded.remote_port = req.remote_port;
    std::shared_ptr<const Reply> reply;
    {
      // Recording and picking share one lock, so replies are handed out in the order of
      // requests(). With reply(A) and replies({B, C}), four requests get B, C, A, A.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(recorded));
      reply = reply_;
      if (!queued_.empty()) {
        reply = queued_.front();
        queued_.pop_front();
      }
      stalled_ = false;
    }
    if (!reply) {
      res.status = 500;
      res.set_content("no reply scripted", "text/plain");
      return;
    }
    res.status = reply->status;
    if (!reuse_) res.set_header("Connection", "close");
    for (const auto& [k, v] : reply->headers) res.set_header(k, v);
    // Runs after the handler has returned, so it holds reply by value. Returning false drops the
    // connection without the final chunk, which the client sees as a broken body; sink.done()
    // writes that chunk.
    res.set_chunked_content_provider(reply->content_type, [this, reply](std::size_t, httplib::DataSink& sink) {
      for (const std::string& piece : reply->pieces) {
        if (stopping_) return false;
        if (!sink.write(piece.data(), piece.size())) return false;
        if (reply->delay_between.count()) std::this_thread::sleep_for(reply->delay_between);
      }
      if (reply->generator) {
        auto write = [&](const char* data, std::size_t n) {
          if (stopping_ || !sink.is_writable()) return false;
          generated_ += n;
          return sink.write(data, n);
        };
        // Ends only when the generator returns false, so a generator must pass on a false from
        // write or it runs on after a stop.
        while (reply->generator(write)) {
        }
      }
      if (reply->stall_after_pieces) {
        {
          std::lock_guard lock(mutex_);
          stalled_ = true;
        }
        cv_.notify_all();
        while (!stopping_ && sink.is_writable()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
      }
      if (reply->cut_after_pieces) return false;
      sink.done();
      return true;
    });
  };
  // Enough requests on one connection for any multi-turn run of the tests.
  server_->set_keep_alive_max_count(10000);
  server_->set_keep_alive_timeout(1);
  // Each piece goes out as it is written, as a streaming provider flushes its events; with
  // Nagle's algorithm a piece would wait for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);
  server_->Post(".*", handler);
  server_->Get(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // httplib ignores stop() on a server not yet running, so without the wait below a quick
  // destructor could join for ever.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProvider::~FakeProvider() {
  // Must come first: a stalled or generating body leaves its loop on this flag, and the listening
  // thread ends after its workers do.
  stopping_ = true;
  server_->stop();
  thread_.join();
}

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeProvider::reply(Reply r) {
  std::lock_guard lock(mutex_);
  reply_ = std::make_shared<const Reply>(std::move(r));
}

void FakeProvider::reuse_connections() { reuse_ = true; }

void FakeProvider::replies(std::vector<Reply> rs) {
  std::lock_guard lock(mutex_);
  for (Reply& r : rs) queued_.push_back(std::make_shared<const Reply>(std::move(r)));
}

std::size_t FakeProvider::connection_count() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const auto& r : requests_) ports.insert(r.remote_port);
  return ports.size();
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

RecordedRequest FakeProvider::last_request() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

bool FakeProvider::wait_for_stall(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // A stall reached before the call counts too, since the flag is tested first; false means the
  // timeout passed.
  return cv_.wait_for(lock, timeout, [this] { return stalled_; });
}

std::string sse(const std::vector<std::string>& data) {
  std::string out;
  for (const auto& d : data) out += "data: " + d + "\n\n";
  return out;
}

}  // namespace qm::providers::testing
