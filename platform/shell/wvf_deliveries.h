#pragma once
// The back channel of hidden fetch windows ("quillmere-wvf"): a page loaded in a hidden web
// view posts what it found to "quillmere-wvf://localhost/<token>", and the request waiting for
// it receives the body. Each waiting request gets its own unguessable token, so one page can
// neither answer for another nor guess a slot; a token is good for one delivery.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

class WvfDeliveries {
 public:
  class Waiting;

  // The largest body a page may deliver (20 MiB), as for every other fetch tier.
  static constexpr std::size_t kBodyLimit = 20971520;

  // A new slot with a fresh token (32 random bytes, base64url). The slot ends with the
  // returned handle.
  std::shared_ptr<Waiting> expect();

  // What the "quillmere-wvf" handler answers: "ok" when the URI's token names a waiting slot
  // (which then receives `body`), otherwise "unknown delivery". A body over kBodyLimit is
  // answered "body too large"; it uses up the token and the waiter gets nothing at once.
  // Never throws.
  std::string deliver(std::string_view uri, std::string body);

  // The address a hidden page posts to for `token`.
  static std::string address(std::string_view token);

 private:
  struct Slot;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Slot>, std::less<>> slots_;
  friend class Waiting;
};

class WvfDeliveries::Waiting {
 public:
  ~Waiting();
  const std::string& token() const;
  // The delivered body, or nothing when `timeout` passes first or the delivery was refused.
  std::optional<std::string> wait(std::chrono::milliseconds timeout);
  // True once a delivery for this slot was refused (a body over the limit).
  bool refused() const;

 private:
  friend class WvfDeliveries;
  WvfDeliveries* owner_ = nullptr;
  std::shared_ptr<Slot> slot_;
};

}  // namespace qm::shell
