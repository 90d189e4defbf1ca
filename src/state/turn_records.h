#pragma once
// What the program keeps of its turns past their run, in the device-local database, so that
// any page that opens a chat, also after a restart, shows it: the error of each conversation's
// last failed turn, the error a saved reply ended with, and why a tool call ran without a
// question (the permission gate's reason).

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/db/sqlite/db.h"
#include "src/state/generations.h"

namespace qm::state {

class TurnRecords final : public FailureStore {
 public:
  // At most this many reasons, and as many notices, are kept over all conversations; the
  // oldest go first.
  static constexpr std::size_t kKeptReasons = 20000;
  // A call id or a reason longer than this is not kept (a model names its calls; the gate's
  // reasons are a few words).
  static constexpr std::size_t kMaxIdBytes = 256;
  static constexpr std::size_t kMaxReasonBytes = 1024;

  explicit TurnRecords(db::PoolPtr local) : pool_(std::move(local)) {}

  std::vector<std::pair<std::string, std::string>> load() override;
  void keep(std::string_view conversation_id, std::string_view error) override;
  void forget(std::string_view conversation_id) override;
  void keep_notice(std::string_view conversation_id, std::string_view message_id, std::string_view notice) override;
  // Lets the reasons and notices of a deleted conversation go. Throws db::DbError.
  void forget_conversation(std::string_view conversation_id);
  // {message id: notice} of the conversation's saved replies that ended on an error.
  std::map<std::string, std::string> notices(std::string_view conversation_id);

  // Why the call `tool_call_id` of the conversation ran unasked. Throws db::DbError.
  void keep_reason(std::string_view conversation_id, std::string_view tool_call_id, std::string_view reason);
  // {tool call id: reason} of the conversation's calls.
  std::map<std::string, std::string> reasons(std::string_view conversation_id);

 private:
  db::PoolPtr pool_;
};

}  // namespace qm::state
