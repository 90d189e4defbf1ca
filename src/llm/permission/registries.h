#pragma once
// The two process-wide registries of the permission gate, held in the application state: the
// cards that wait for the user's answer, and the grants given "for this session" per
// conversation. Each has one lock, held only for the map operation.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/oneshot.h"

namespace qm::permission {

// The answer delivered to a waiting card: the remember flag and the card decision code.
struct CardReply {
  std::uint8_t remember = 0;
  std::uint8_t code = 2;
};

// Names one turn among the process's turns (never 0), so that a turn closes only what it
// opened: its cards and its run-anyway arms, not those of a later turn of its conversation.
using TurnOwner = std::uint64_t;
TurnOwner new_turn_owner();

class PendingPermissionRequests {
 public:
  struct Registration {
    std::string request_id;
    rt::OneShot<CardReply> reply;
    // Set false by the card when it stops waiting; an answer after that is not delivered.
    std::shared_ptr<std::atomic<bool>> waiting;
  };

  // A new request id (UUID v7) and the place its answer arrives.
  Registration register_request(const std::string& conversation_id, TurnOwner owner = 0);
  // Keeps the card's "permission-requested" payload with its request, so that a page that
  // missed the event can be shown the card again. Nothing when the request is gone already.
  void set_announcement(const std::string& request_id, std::string payload);
  // The payloads of the cards still waiting for an answer, oldest first (ids are UUID v7).
  std::vector<std::string> pending_announcements() const;
  // Removes the request and delivers the answer. True when the request existed and its card
  // was still waiting; false for an unknown, answered, closed or abandoned request.
  bool resolve(const std::string& request_id, std::uint8_t remember, std::uint8_t code);
  // Removes every request of the conversation (their cards see the request closed) and returns
  // their ids.
  std::vector<std::string> take_conversation_entries(const std::string& conversation_id);
  // Removes every request that `owner` registered (their cards see the request closed) and
  // returns their ids.
  std::vector<std::string> take_owner_entries(TurnOwner owner);
  std::size_t size() const;

 private:
  struct Entry {
    std::string conversation_id;
    TurnOwner owner = 0;
    rt::OneShot<CardReply> sender;
    std::shared_ptr<std::atomic<bool>> waiting;
    std::string announcement;
  };
  template <class Match>
  std::vector<std::string> take_entries(Match match);

  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

class SessionPermissionGrants {
 public:
  void record(const std::string& conversation_id, const std::vector<std::string>& keys);
  std::set<std::string> copy(const std::string& conversation_id) const;
  // Forgets the conversation's grants; true when it had any set.
  bool forget(const std::string& conversation_id);

  // Kept open for the conversation commands that drop a conversation's grants directly.
  mutable std::mutex mu;
  std::map<std::string, std::set<std::string>> grants;  // conversation id -> grant keys
};

}  // namespace qm::permission
