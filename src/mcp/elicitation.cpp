#include "src/mcp/elicitation.h"

#include <atomic>

#include "platform/ids/uuid.h"
#include "platform/runtime/oneshot.h"

namespace qm::mcp {
namespace detail {

// One question's channel: the command sets the outcome (or the guard closes the slot when the
// question is withdrawn); the connection waits on it and says when it stopped listening.
struct ElicitationSlot {
  rt::OneShot<ElicitationOutcome> box;
  std::atomic<bool> listening{true};
};

}  // namespace detail
namespace {

using Map = detail::ElicitationPendingMap;
using Slot = detail::ElicitationSlot;

// Keys come out sorted: the default JSON object is ordered by key.
std::string requested_payload(const std::string& request_id, const std::string& server_name,
                              const ElicitationPrompt& prompt) {
  Json payload{{"message", prompt.message}, {"request_id", request_id}, {"server_name", server_name}};
  if (prompt.mode == ElicitationPrompt::Mode::Url) {
    payload["mode"] = "url";
    payload["url"] = prompt.url;
  } else {
    payload["mode"] = "form";
    payload["schema"] = prompt.schema;
  }
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_event(const std::shared_ptr<const EventSink>& emit, std::string_view event, std::string payload) {
  if (!emit || !*emit) return;
  try {
    (*emit)(event, std::move(payload));
  } catch (...) {
    // The interface's refusal changes nothing: the question stays as it is.
  }
}

// Withdraws the question when it ends without an answer: removes its entry, if the command
// has not taken it, and announces the withdrawal once.
class ElicitationGuard {
 public:
  ElicitationGuard(std::string id, std::shared_ptr<Slot> slot, std::shared_ptr<Map> map,
                   std::shared_ptr<const EventSink> emit)
      : id_(std::move(id)), slot_(std::move(slot)), map_(std::move(map)), emit_(std::move(emit)) {}
  ElicitationGuard(const ElicitationGuard&) = delete;
  ElicitationGuard& operator=(const ElicitationGuard&) = delete;
  ~ElicitationGuard() { release(); }

  void release() {
    if (!map_) return;
    bool withdrawn = false;
    {
      std::lock_guard lock(map_->mu);
      auto it = map_->entries.find(id_);
      if (it != map_->entries.end() && it->second == slot_) {
        map_->entries.erase(it);
        withdrawn = true;
      }
    }
    slot_->box.close();
    if (withdrawn) emit_event(emit_, "mcp-elicitation-resolved", Json{{"request_id", id_}}.dump());
    map_.reset();
  }

 private:
  std::string id_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<Map> map_;
  std::shared_ptr<const EventSink> emit_;
};

class BrokerPending final : public PendingElicitation {
 public:
  BrokerPending(std::string id, std::shared_ptr<Slot> slot, std::shared_ptr<Map> map,
                std::shared_ptr<const EventSink> emit, CancellationToken cancel)
      : slot_(slot), guard_(std::move(id), std::move(slot), std::move(map), std::move(emit)), cancel_(std::move(cancel)) {}
  ~BrokerPending() override { slot_->listening = false; }

  std::optional<ElicitationOutcome> wait(const CancellationToken& stop) override {
    // The asking side's token ends the wait with decline; `stop` ends it with nothing.
    CancellationToken either = cancel_.child();
    auto link = stop.on_cancel([either] { either.cancel(); });
    auto got = slot_->box.take(either);
    if (!got) {
      // Closing first makes every later answer fail (false to the command); one that came
      // in just before still counts.
      slot_->box.close();
      got = slot_->box.take(CancellationToken());
    }
    slot_->listening = false;
    guard_.release();
    if (got) return std::move(*got);
    if (stop.is_cancelled()) return std::nullopt;
    return ElicitationOutcome{ElicitationOutcome::Action::Decline, Json()};
  }

 private:
  std::shared_ptr<Slot> slot_;
  ElicitationGuard guard_;
  CancellationToken cancel_;
};

}  // namespace

ElicitationBroker::ElicitationBroker(EventSink emit)
    : pending_(std::make_shared<Map>()), emit_(std::make_shared<const EventSink>(std::move(emit))) {}

std::unique_ptr<PendingElicitation> ElicitationBroker::elicit(std::string server_name, ElicitationPrompt prompt,
                                                              CancellationToken cancel) {
  std::string id = uuid_v7();
  auto slot = std::make_shared<Slot>();
  std::shared_ptr<Slot> displaced;
  {
    std::lock_guard lock(pending_->mu);
    auto [it, inserted] = pending_->entries.try_emplace(id, slot);
    if (!inserted) {
      displaced = std::move(it->second);
      it->second = slot;
    }
  }
  // A sender displaced by an equal id is dropped: its waiter ends with decline.
  if (displaced) displaced->box.close();
  // The entry exists before the event, so an answer that comes at once finds its question.
  std::string payload = requested_payload(id, server_name, prompt);
  server_name.clear();
  prompt = {};
  emit_event(emit_, "mcp-elicitation-requested", std::move(payload));
  return std::make_unique<BrokerPending>(std::move(id), std::move(slot), pending_, emit_, std::move(cancel));
}

bool ElicitationBroker::resolve_pending_elicitation(const std::string& request_id, ElicitationOutcome outcome) {
  std::lock_guard lock(pending_->mu);
  auto it = pending_->entries.find(request_id);
  if (it == pending_->entries.end()) return false;
  std::shared_ptr<Slot> slot = std::move(it->second);
  pending_->entries.erase(it);
  if (!slot->listening) return false;
  return slot->box.set(std::move(outcome));
}

std::size_t ElicitationBroker::pending_count() const {
  std::lock_guard lock(pending_->mu);
  return pending_->entries.size();
}

}  // namespace qm::mcp
