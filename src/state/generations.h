#pragma once
// The registry of running generations: conversation id -> the cancellation handle of the
// generation running there. A conversation has at most one running generation.

#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <atomic>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::state {

inline constexpr const char* kGenerationRunning =
    "A generation is already running for this conversation";

// Where the registry's failures outlive the program. Every call may throw; the registry then
// keeps the failure in memory alone.
class FailureStore {
 public:
  virtual ~FailureStore() = default;
  // The failures kept, oldest first.
  virtual std::vector<std::pair<std::string, std::string>> load() = 0;
  virtual void keep(std::string_view conversation_id, std::string_view error) = 0;
  virtual void forget(std::string_view conversation_id) = 0;
  // The saved reply `message_id` ended on `notice` (an error after part of the answer).
  virtual void keep_notice(std::string_view conversation_id, std::string_view message_id, std::string_view notice) = 0;
};

class ActiveGenerations {
 public:
  // From now on the failures are also kept in `store`, and those it holds (a run before this
  // one left them) are the registry's, so that a question whose turn failed before a restart
  // can still be retried. Meant for the start, before any turn registers.
  void keep_failures_in(std::shared_ptr<FailureStore> store);

  // Fails with kGenerationRunning while `conversation_id` has a running generation. Holds the
  // shared side of the lock for the look-up only.
  std::expected<void, std::string> ensure_none(std::string_view conversation_id) const;

  // Checks and registers under one exclusive lock, so two sends that arrive together cannot
  // both pass the check and both start. Fails with kGenerationRunning, registering nothing.
  std::expected<void, std::string> try_register(std::string_view conversation_id,
                                                std::stop_source token);

  // Removes the entry when it is still the one registered with `token` (a newer generation's
  // entry is left alone). Returns whether an entry was removed. With `failure`, the turn ended
  // on that error (its "chat-error" text), which is kept as the conversation's last failure
  // until its next turn registers; a page that lost that event reads it with failures().
  bool remove(std::string_view conversation_id, const std::stop_source& token,
              std::optional<std::string> failure = std::nullopt);

  // A turn's saved reply ended on `notice`: kept in the store, when there is one, for a page
  // that opens the chat later. Never throws.
  void keep_reply_notice(std::string_view conversation_id, std::string_view message_id, std::string_view notice);

  // Lets the conversation's last failure go, also from the store (a deleted conversation).
  void forget_failure_of(std::string_view conversation_id);

  // Requests stop of the running generation; false when none is running.
  bool cancel(std::string_view conversation_id) const;

  bool contains(std::string_view conversation_id) const;
  // The conversations with a running generation, in ascending order.
  std::vector<std::string> conversation_ids() const;
  std::size_t size() const;
  // The conversations whose last turn ended on an error, with that error's text. At most
  // kKeptFailures are kept, each of at most kKeptFailureBytes: an older one is let go, and its
  // page says only that the turn ended.
  std::map<std::string, std::string, std::less<>> failures() const;
  static constexpr std::size_t kKeptFailures = 256;
  static constexpr std::size_t kKeptFailureBytes = 16 * 1024;

 private:
  // Called with the lock held.
  void forget_failure(std::string_view conversation_id);

  mutable std::shared_mutex mu_;
  std::shared_ptr<FailureStore> store_;
  std::map<std::string, std::stop_source, std::less<>> running_;
  std::map<std::string, std::string, std::less<>> failed_;
  std::deque<std::string> failed_order_;  // the keys of failed_, oldest first
};

// A conversation's entry in the registry, owned by the turn (first by the command that accepted
// it, then by the turn's task and its closing). Checking and registering happen under one lock,
// so two commands for one conversation can never both start a turn. This is the one way an
// entry leaves the registry: release() or the destructor, whichever comes first, and only this
// registration, never a newer one.
class GenerationEntry {
 public:
  // Registers a fresh handle for the conversation; nothing when one is already running (the
  // error text is the registry's refusal).
  static std::expected<GenerationEntry, std::string> register_turn(std::shared_ptr<ActiveGenerations> registry,
                                                                   std::string conversation_id);
  GenerationEntry(GenerationEntry&& other) noexcept;
  GenerationEntry& operator=(GenerationEntry&& other) noexcept;
  GenerationEntry(const GenerationEntry&) = delete;
  GenerationEntry& operator=(const GenerationEntry&) = delete;
  ~GenerationEntry();

  // The handle the registry holds: stopping it is what the stop command does.
  const std::stop_source& token() const { return token_; }
  // Removes the entry now; later calls do nothing. Safe to call from two threads at once (the
  // command that accepted a turn and the turn's closing). With `failure`, the turn ended on that
  // error (see ActiveGenerations::remove).
  void release(std::optional<std::string> failure = std::nullopt);
  // The turn's saved reply `message_id` ended on `notice` (see ActiveGenerations::keep_reply_notice).
  void note_reply(std::string_view message_id, std::string_view notice) const;

 private:
  GenerationEntry() = default;
  std::atomic<bool> released_{false};
  std::shared_ptr<ActiveGenerations> registry_;
  std::string conversation_id_;
  std::stop_source token_{std::nostopstate};
};

}  // namespace qm::state
