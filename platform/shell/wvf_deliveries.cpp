#include "platform/shell/wvf_deliveries.h"

#include <condition_variable>

#include "platform/shell/token.h"

namespace qm::shell {

struct WvfDeliveries::Slot {
  std::string token;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::string> body;
  bool refused = false;
};

std::shared_ptr<WvfDeliveries::Waiting> WvfDeliveries::expect() {
  auto slot = std::make_shared<Slot>();
  slot->token = random_token();
  {
    std::lock_guard lock(mutex_);
    slots_[slot->token] = slot;
  }
  auto w = std::shared_ptr<Waiting>(new Waiting());
  w->owner_ = this;
  w->slot_ = std::move(slot);
  return w;
}

std::string WvfDeliveries::address(std::string_view token) {
  return "quillmere-wvf://localhost/" + std::string(token);
}

std::string WvfDeliveries::deliver(std::string_view uri, std::string body) {
  // The token is the last path component, before any query or fragment.
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  const std::string_view token = path.substr(path.rfind('/') + 1);
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(token);
    if (it == slots_.end()) return "unknown delivery";
    slot = it->second.lock();
    slots_.erase(it);  // one delivery per token
  }
  if (!slot) return "unknown delivery";
  const bool too_large = body.size() > kBodyLimit;
  {
    std::lock_guard lock(slot->mutex);
    if (too_large) slot->refused = true;
    else slot->body = std::move(body);
  }
  slot->cv.notify_all();
  return too_large ? "body too large" : "ok";
}

WvfDeliveries::Waiting::~Waiting() {
  std::lock_guard lock(owner_->mutex_);
  owner_->slots_.erase(slot_->token);
}

const std::string& WvfDeliveries::Waiting::token() const { return slot_->token; }

bool WvfDeliveries::Waiting::refused() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->refused;
}

std::optional<std::string> WvfDeliveries::Waiting::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->cv.wait_for(lock, timeout, [&] { return slot_->body.has_value() || slot_->refused; })) {
    return std::nullopt;
  }
  return slot_->body;
}

}  // namespace qm::shell
