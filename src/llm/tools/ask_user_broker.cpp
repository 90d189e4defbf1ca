#include "src/llm/tools/ask_user_broker.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/ids/uuid.h"
#include "platform/runtime/oneshot.h"

namespace qm::llm {
namespace detail {

// One request's channel: the broker side sets the outcome (or closes the slot when it drops
// the request), the tool side waits on it and says when it stopped listening.
struct AskUserSlot {
  rt::OneShot<AskUserOutcome> box;
  std::atomic<bool> listening{true};
};

}  // namespace detail
namespace {

using nlohmann::json;
using Map = detail::AskUserPendingMap;

json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Keys come out sorted: nlohmann's default object is an ordered map by key.
std::string requested_payload(const std::string& request_id, const std::string& conversation_id,
                              const std::vector<AskUserQuestion>& questions) {
  json list = json::array();
  for (const auto& q : questions) {
    json options = json::array();
    for (const auto& o : q.options)
      options.push_back(json{{"description", nullable(o.description)},
                             {"id", o.id},
                             {"label", o.label},
                             {"recommended", o.recommended}});
    list.push_back(json{{"header", nullable(q.header)},
                        {"id", q.id},
                        {"multi", q.multi},
                        {"options", std::move(options)},
                        {"question", q.question}});
  }
  json payload{{"conversation_id", conversation_id}, {"questions", std::move(list)}, {"request_id", request_id}};
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

void emit_event(const std::shared_ptr<const EventSink>& emit, std::string_view event, std::string payload) {
  if (!emit || !*emit) return;
  try {
    (*emit)(event, std::move(payload));
  } catch (...) {
    // The interface's refusal changes nothing: the request stays as it is.
  }
}

// Withdraws the request when it ends without an answer: removes its entry, if the command has
// not taken it, and announces the withdrawal once.
class PendingRequestGuard {
 public:
  PendingRequestGuard(std::string id, std::shared_ptr<detail::AskUserSlot> slot, std::shared_ptr<Map> map,
                      std::shared_ptr<const EventSink> emit)
      : id_(std::move(id)), slot_(std::move(slot)), map_(std::move(map)), emit_(std::move(emit)) {}
  PendingRequestGuard(const PendingRequestGuard&) = delete;
  PendingRequestGuard& operator=(const PendingRequestGuard&) = delete;
  ~PendingRequestGuard() { release(); }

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
    if (withdrawn) emit_event(emit_, "ask-user-resolved", json{{"request_id", id_}}.dump());
    map_.reset();
  }

 private:
  std::string id_;
  std::shared_ptr<detail::AskUserSlot> slot_;
  std::shared_ptr<Map> map_;
  std::shared_ptr<const EventSink> emit_;
};

class PendingRequest final : public agent::tools::PendingAskUser {
 public:
  PendingRequest(std::string id, std::shared_ptr<detail::AskUserSlot> slot, std::shared_ptr<Map> map,
                 std::shared_ptr<const EventSink> emit, rt::CancellationToken cancel)
      : slot_(slot), guard_(std::move(id), std::move(slot), std::move(map), std::move(emit)), cancel_(std::move(cancel)) {}
  ~PendingRequest() override { slot_->listening = false; }

  AskUserOutcome wait(const rt::CancellationToken& call_cancel) override {
    // Either cancellation ends the wait: the turn's (stop) or the call's (the run is dropped).
    rt::CancellationToken either = cancel_.child();
    auto link = call_cancel.on_cancel([either] { either.cancel(); });
    auto got = slot_->box.take(either);
    slot_->listening = false;
    guard_.release();
    if (!got) return AskUserOutcome{agent::tools::AskUserStatus::Cancelled, {}};
    return std::move(*got);
  }

 private:
  std::shared_ptr<detail::AskUserSlot> slot_;
  PendingRequestGuard guard_;
  rt::CancellationToken cancel_;
};

}  // namespace

AskUserBroker::AskUserBroker(EventSink emit)
    : pending_(std::make_shared<Map>()), emit_(std::make_shared<const EventSink>(std::move(emit))) {}

std::unique_ptr<agent::tools::PendingAskUser> AskUserBroker::ask(const std::string& conversation_id,
                                                                 std::vector<AskUserQuestion> questions,
                                                                 const rt::CancellationToken& cancel) {
  std::string id = uuid_v7();
  auto slot = std::make_shared<detail::AskUserSlot>();
  std::shared_ptr<detail::AskUserSlot> displaced;
  {
    std::lock_guard lock(pending_->mu);
    auto [it, inserted] = pending_->entries.try_emplace(id, slot);
    if (!inserted) {
      displaced = std::move(it->second);
      it->second = slot;
    }
  }
  // A sender displaced by an equal id is dropped: its waiter ends as cancelled.
  if (displaced) displaced->box.close();
  // The entry exists before the event, so an answer that arrives at once finds its request.
  std::string payload = requested_payload(id, conversation_id, questions);
  questions.clear();
  emit_event(emit_, "ask-user-requested", std::move(payload));
  return std::make_unique<PendingRequest>(std::move(id), std::move(slot), pending_, emit_, cancel);
}

bool AskUserBroker::resolve_pending_ask_user(const std::string& request_id, AskUserOutcome outcome) {
  std::lock_guard lock(pending_->mu);
  auto it = pending_->entries.find(request_id);
  if (it == pending_->entries.end()) return false;
  std::shared_ptr<detail::AskUserSlot> slot = std::move(it->second);
  pending_->entries.erase(it);
  if (!slot->listening) return false;
  return slot->box.set(std::move(outcome));
}

std::size_t AskUserBroker::pending_count() const {
  std::lock_guard lock(pending_->mu);
  return pending_->entries.size();
}

}  // namespace qm::llm
