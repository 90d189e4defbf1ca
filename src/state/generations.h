#pragma once
// The registry of running generations: conversation id -> the cancellation handle of the
// generation running there. A conversation has at most one running generation.

#include <expected>
#include <map>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace qm::state {

inline constexpr const char* kGenerationRunning =
    "A generation is already running for this conversation";

class ActiveGenerations {
 public:
  // Fails with kGenerationRunning while `conversation_id` has a running generation. Holds the
  // shared side of the lock for the look-up only.
  std::expected<void, std::string> ensure_none(std::string_view conversation_id) const;

  // Checks and registers under one exclusive lock, so two sends that arrive together cannot
  // both pass the check and both start. Fails with kGenerationRunning, registering nothing.
  std::expected<void, std::string> try_register(std::string_view conversation_id,
                                                std::stop_source token);

  // Removes the entry when it is still the one registered with `token` (a newer generation's
  // entry is left alone). Returns whether an entry was removed.
  bool remove(std::string_view conversation_id, const std::stop_source& token);

  // Requests stop of the running generation; false when none is running.
  bool cancel(std::string_view conversation_id) const;

  bool contains(std::string_view conversation_id) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::stop_source, std::less<>> running_;
};

}  // namespace qm::state
