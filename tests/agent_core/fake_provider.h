#pragma once
// A fake model provider on 127.0.0.1 (any free port): it records every request and answers
// with a scripted reply, streamed in the pieces given, so that tests see exactly what a
// dialect sends and how it reads what arrives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qm::providers::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // with the query string
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int remote_port = 0;  // the client's end of the connection it came on

  std::optional<std::string> header(const std::string& name) const;
  std::size_t header_count(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;     // written one by one, flushed after each
  bool cut_after_pieces = false;       // close the connection without ending the body
  bool stall_after_pieces = false;     // keep the connection open, send nothing more
  // Generates the body on the fly: called with a sink until it returns false.
  std::function<bool(const std::function<bool(const char*, std::size_t)>&)> generator;
  std::chrono::milliseconds delay_between{0};
};

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  void reply(Reply r);           // the reply to every following request
  // Replies for the next requests, one each in order; after them, the reply() one again.
  void replies(std::vector<Reply> rs);
  std::vector<RecordedRequest> requests() const;
  RecordedRequest last_request() const;
  // Blocks until the server has written everything up to a stall (or the timeout passes).
  bool wait_for_stall(std::chrono::milliseconds timeout);
  // How many bytes the generator of the current reply has written.
  std::size_t generated_bytes() const { return generated_.load(); }
  // By default every answer closes its connection, so that the server never waits for an
  // idle client at its end. With reuse, connections stay open for the next request, and the
  // server waits at most a second for idle ones when it stops.
  void reuse_connections();
  // How many client connections the requests so far came on.
  std::size_t connection_count() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::shared_ptr<const Reply> reply_;
  std::deque<std::shared_ptr<const Reply>> queued_;
  bool stalled_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reuse_{false};
  std::atomic<std::size_t> generated_{0};
};

// An event-stream body from JSON data lines: "data: X\n\n" for each.
std::string sse(const std::vector<std::string>& data);

}  // namespace qm::providers::testing
