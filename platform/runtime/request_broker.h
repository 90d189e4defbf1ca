#pragma once
// Questions put to the user that wait for one answer each. The broker registers a question
// under a fresh request id, announces it to the interface, and hands the answer that a command
// delivers to the side that waits for it. A question that ends without an answer (its token
// cancelled, its waiting side stopped or gone) is withdrawn: its entry removed and the
// withdrawal announced once. The ask-user tool and MCP elicitation are the two kinds of
// question; each names its events and builds its own announcement.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/events/emitter.h"
#include "platform/ids/uuid.h"
#include "platform/runtime/cancel.h"
#include "platform/runtime/oneshot.h"

namespace qm::rt {

namespace detail {

// One question's channel: the command sets the outcome (or the guard closes the slot when the
// question is withdrawn); the waiting side takes it and says when it stopped listening.
template <class Outcome>
struct RequestSlot {
  OneShot<Outcome> box;
  std::atomic<bool> listening{true};
  // The question as it was announced, kept while it waits so that a page that missed the
  // announcement can be shown it again. Written before the entry is registered, never after.
  std::string announcement;
};

template <class Outcome>
struct RequestTable {
  RequestTable(EventSink sink, std::string requested, std::string resolved)
      : emit(std::move(sink)), requested_event(std::move(requested)), resolved_event(std::move(resolved)) {}

  std::mutex mu;  // held for one map operation (and one delivery), never across a wait or an emission
  std::map<std::string, std::shared_ptr<RequestSlot<Outcome>>> entries;
  const EventSink emit;
  const std::string requested_event;
  const std::string resolved_event;

  void announce(const std::string& event, std::string payload) const {
    if (!emit) return;
    try {
      emit(event, std::move(payload));
    } catch (...) {
      // The interface's refusal changes nothing: the question stays as it is.
    }
  }
};

}  // namespace detail

// Withdraws the question when it ends without an answer: removes its entry, if the command has
// not taken it, closes its slot, and announces the withdrawal once.
template <class Outcome>
class PendingRequestGuard {
 public:
  using Slot = detail::RequestSlot<Outcome>;
  using Table = detail::RequestTable<Outcome>;

  PendingRequestGuard(std::string id, std::shared_ptr<Slot> slot, std::shared_ptr<Table> table)
      : id_(std::move(id)), slot_(std::move(slot)), table_(std::move(table)) {}
  PendingRequestGuard(PendingRequestGuard&& other) noexcept = default;
  PendingRequestGuard(const PendingRequestGuard&) = delete;
  PendingRequestGuard& operator=(const PendingRequestGuard&) = delete;
  PendingRequestGuard& operator=(PendingRequestGuard&&) = delete;
  ~PendingRequestGuard() { release(); }

  void release() {
    if (!table_) return;
    bool withdrawn = false;
    {
      std::lock_guard lock(table_->mu);
      auto it = table_->entries.find(id_);
      if (it != table_->entries.end() && it->second == slot_) {
        table_->entries.erase(it);
        withdrawn = true;
      }
    }
    slot_->box.close();
    if (withdrawn) table_->announce(table_->resolved_event, nlohmann::json{{"request_id", id_}}.dump());
    table_.reset();
  }

 private:
  std::string id_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<Table> table_;
};

// The waiting side of one question. Dropping it unanswered withdraws the question.
template <class Outcome>
class PendingRequest {
 public:
  using Slot = detail::RequestSlot<Outcome>;
  using Table = detail::RequestTable<Outcome>;

  PendingRequest(std::string id, std::shared_ptr<Slot> slot, std::shared_ptr<Table> table, CancellationToken cancel)
      : slot_(slot), guard_(std::move(id), std::move(slot), std::move(table)), cancel_(std::move(cancel)) {}
  PendingRequest(PendingRequest&&) noexcept = default;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  PendingRequest& operator=(PendingRequest&&) = delete;
  ~PendingRequest() {
    if (slot_) slot_->listening = false;
  }

  // Waits until the answer comes, the question's own token or `also` is cancelled, or the slot
  // is closed (a sender displaced by an equal id). Nothing when it ended without an answer; the
  // question is withdrawn then.
  std::optional<Outcome> wait(const CancellationToken& also) {
    CancellationToken either = cancel_.child();
    auto link = also.on_cancel([either] { either.cancel(); });
    auto got = slot_->box.take(either);
    if (!got) {
      // Closing first makes every later answer fail (false to the command); one that came in
      // just before still counts, so a command told true always reaches its waiter.
      slot_->box.close();
      got = slot_->box.take(CancellationToken());
    }
    slot_->listening = false;
    guard_.release();
    if (!got) return std::nullopt;
    return std::move(*got);
  }

 private:
  std::shared_ptr<Slot> slot_;
  PendingRequestGuard<Outcome> guard_;
  CancellationToken cancel_;
};

template <class Outcome>
class RequestBroker {
 public:
  // `requested_event` announces a question with the payload its asker builds;
  // `resolved_event` announces a withdrawal as {"request_id": id}, an answer as
  // {"answered": true, "request_id": id}.
  RequestBroker(EventSink emit, std::string requested_event, std::string resolved_event)
      : table_(std::make_shared<Table>(std::move(emit), std::move(requested_event), std::move(resolved_event))) {}

  // Registers a question under a fresh request id, announces it with `make_payload(id)` and
  // returns its waiting side without waiting. Cancelling `cancel` ends the wait.
  template <class MakePayload>
  PendingRequest<Outcome> open(MakePayload make_payload, CancellationToken cancel) {
    std::string id = uuid_v7();
    auto slot = std::make_shared<Slot>();
    {
      MakePayload build = std::move(make_payload);
      slot->announcement = build(std::as_const(id));
    }  // what the builder held (the question's text) is let go before the announcement
    std::shared_ptr<Slot> displaced;
    {
      std::lock_guard lock(table_->mu);
      auto [it, inserted] = table_->entries.try_emplace(id, slot);
      if (!inserted) {
        displaced = std::move(it->second);
        it->second = slot;
      }
    }
    // A sender displaced by an equal id is dropped: its waiter ends without an answer.
    if (displaced) displaced->box.close();
    // The entry exists before the event, so an answer that arrives at once finds its question.
    table_->announce(table_->requested_event, slot->announcement);
    return PendingRequest<Outcome>(std::move(id), std::move(slot), table_, std::move(cancel));
  }

  // Delivers the user's outcome. True only when a question had that id and its waiting side
  // was still listening; every later call for the id answers false. The question is gone
  // either way, which `resolved_event` announces with "answered" true (a withdrawal has no
  // such member), so that every window that shows it takes it away, not only the one that
  // answered.
  bool resolve(const std::string& request_id, Outcome outcome) {
    bool delivered = false;
    {
      std::lock_guard lock(table_->mu);
      auto it = table_->entries.find(request_id);
      if (it == table_->entries.end()) return false;
      std::shared_ptr<Slot> slot = std::move(it->second);
      table_->entries.erase(it);
      delivered = slot->listening && slot->box.set(std::move(outcome));
    }
    table_->announce(table_->resolved_event, nlohmann::json{{"answered", true}, {"request_id", request_id}}.dump());
    return delivered;
  }

  // The announcements of the questions that still wait for an answer, by request id (ids are
  // UUID v7, so this is the order they were asked in, to the millisecond).
  std::vector<std::string> pending_announcements() const {
    std::vector<std::string> out;
    std::lock_guard lock(table_->mu);
    for (const auto& [id, slot] : table_->entries)
      if (slot->listening) out.push_back(slot->announcement);
    return out;
  }

  // How many questions wait for an answer (for checks that nothing outlives its wait).
  std::size_t pending_count() const {
    std::lock_guard lock(table_->mu);
    return table_->entries.size();
  }

 private:
  using Slot = detail::RequestSlot<Outcome>;
  using Table = detail::RequestTable<Outcome>;
  std::shared_ptr<Table> table_;
};

}  // namespace qm::rt
