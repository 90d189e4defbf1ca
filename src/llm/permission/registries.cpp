/*
 * Tracks permission cards waiting for an answer and the grants given per conversation. A request
 * is registered, gets its announcement, and leaves the map through resolve or one of the take
 * calls; whoever removes the entry under the lock settles it. Replies are sent or closed after the
 * lock is released, so a woken card can use the registry at once.
 */
#include "src/llm/permission/registries.h"

#include "platform/ids/uuid.h"

namespace qm::permission {

// Counting starts at 1, which keeps 0 for requests registered without an owner.
TurnOwner new_turn_owner() {
  static std::atomic<TurnOwner> next{1};
  return next.fetch_add(1);
}

PendingPermissionRequests::Registration PendingPermissionRequests::register_request(
    const std::string& conversation_id, TurnOwner owner) {
  // The entry shares the waiting flag with the caller, so resolve sees when a card stops waiting.
  // The announcement starts empty, which keeps the request out of pending_announcements until
  // set_announcement runs.
  Registration r{qm::uuid_v7(), rt::OneShot<CardReply>{}, std::make_shared<std::atomic<bool>>(true)};
  std::lock_guard guard(mu_);
  entries_.emplace(r.request_id, Entry{conversation_id, owner, r.reply, r.waiting, {}});
  return r;
}

void PendingPermissionRequests::set_announcement(const std::string& request_id, std::string payload) {
  std::lock_guard guard(mu_);
  if (auto it = entries_.find(request_id); it != entries_.end()) it->second.announcement = std::move(payload);
}

std::vector<std::string> PendingPermissionRequests::pending_announcements() const {
  std::vector<std::string> out;
  std::lock_guard guard(mu_);
  // A card whose wait ended (a stopped turn) stays registered until its turn closes it, but
  // takes no answer: it is not shown again.
  for (const auto& [id, e] : entries_)
    if (!e.announcement.empty() && e.waiting->load()) out.push_back(e.announcement);
  return out;
}

bool PendingPermissionRequests::resolve(const std::string& request_id, std::uint8_t remember, std::uint8_t code) {
  Entry entry;
  {
    std::lock_guard guard(mu_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return false;
    // Taking the entry out under the lock lets only one of two simultaneous answers find it. It is
    // gone even if its card has stopped waiting.
    entry = std::move(it->second);
    entries_.erase(it);
  }
  if (!entry.waiting->load()) {
    entry.sender.close();
    return false;
  }
  return entry.sender.set(CardReply{remember, code});
}

// match runs under the lock, which is not recursive, so it must not call back into this registry.
// The id is copied before erase because the key goes with the entry.
template <class Match>
std::vector<std::string> PendingPermissionRequests::take_entries(Match match) {
  std::vector<std::string> ids;
  std::vector<Entry> removed;
  {
    std::lock_guard guard(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (match(it->second)) {
        ids.push_back(it->first);
        removed.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& e : removed) e.sender.close();
  return ids;
}

std::vector<std::string> PendingPermissionRequests::take_conversation_entries(const std::string& conversation_id) {
  return take_entries([&](const Entry& e) { return e.conversation_id == conversation_id; });
}

std::vector<std::string> PendingPermissionRequests::take_owner_entries(TurnOwner owner) {
  return take_entries([&](const Entry& e) { return e.owner == owner; });
}

std::size_t PendingPermissionRequests::size() const {
  std::lock_guard guard(mu_);
  return entries_.size();
}

void SessionPermissionGrants::record(const std::string& conversation_id, const std::vector<std::string>& keys) {
  std::lock_guard guard(mu);
  // An empty key list still creates the conversation's set, so forget then returns true.
  auto& set = grants[conversation_id];
  for (const auto& k : keys) set.insert(k);
}

std::set<std::string> SessionPermissionGrants::copy(const std::string& conversation_id) const {
  std::lock_guard guard(mu);
  auto it = grants.find(conversation_id);
  return it == grants.end() ? std::set<std::string>{} : it->second;
}

bool SessionPermissionGrants::forget(const std::string& conversation_id) {
  std::lock_guard guard(mu);
  return grants.erase(conversation_id) > 0;
}

}  // namespace qm::permission
