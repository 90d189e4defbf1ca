#include "src/state/turn_records.h"

namespace qm::state {

std::vector<std::pair<std::string, std::string>> TurnRecords::load() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : pool_->query("SELECT conversation_id, error FROM turn_failures ORDER BY rowid"))
    out.emplace_back(row.get<std::string>(0), row.get<std::string>(1));
  return out;
}

void TurnRecords::keep(std::string_view conversation_id, std::string_view error) {
  auto conn = pool_->acquire();
  // A replaced row takes a new rowid: the order of the rows stays the order they were kept in.
  conn->execute("INSERT OR REPLACE INTO turn_failures (conversation_id, error) VALUES (?1, ?2)",
                std::string(conversation_id), std::string(error));
  conn->execute("DELETE FROM turn_failures WHERE rowid NOT IN "
                "(SELECT rowid FROM turn_failures ORDER BY rowid DESC LIMIT ?1)",
                static_cast<std::int64_t>(ActiveGenerations::kKeptFailures));
}

void TurnRecords::forget(std::string_view conversation_id) {
  pool_->execute("DELETE FROM turn_failures WHERE conversation_id = ?1", std::string(conversation_id));
}

void TurnRecords::keep_notice(std::string_view conversation_id, std::string_view message_id,
                              std::string_view notice) {
  if (message_id.empty() || message_id.size() > kMaxIdBytes || notice.empty()) return;
  auto conn = pool_->acquire();
  conn->execute("INSERT OR REPLACE INTO reply_notices (message_id, conversation_id, notice) VALUES (?1, ?2, ?3)",
                std::string(message_id), std::string(conversation_id), std::string(notice));
  conn->execute("DELETE FROM reply_notices WHERE rowid <= (SELECT MAX(rowid) FROM reply_notices) - ?1",
                static_cast<std::int64_t>(kKeptReasons));
}

void TurnRecords::forget_conversation(std::string_view conversation_id) {
  auto conn = pool_->acquire();
  conn->execute("DELETE FROM tool_call_reasons WHERE conversation_id = ?1", std::string(conversation_id));
  conn->execute("DELETE FROM reply_notices WHERE conversation_id = ?1", std::string(conversation_id));
}

std::map<std::string, std::string> TurnRecords::notices(std::string_view conversation_id) {
  std::map<std::string, std::string> out;
  for (const auto& row : pool_->query("SELECT message_id, notice FROM reply_notices WHERE conversation_id = ?1",
                                      std::string(conversation_id)))
    out.emplace(row.get<std::string>(0), row.get<std::string>(1));
  return out;
}

void TurnRecords::keep_reason(std::string_view conversation_id, std::string_view tool_call_id,
                              std::string_view reason) {
  if (tool_call_id.empty() || tool_call_id.size() > kMaxIdBytes || reason.empty() ||
      reason.size() > kMaxReasonBytes)
    return;
  auto conn = pool_->acquire();
  conn->execute("INSERT OR REPLACE INTO tool_call_reasons (conversation_id, tool_call_id, reason) VALUES (?1, ?2, ?3)",
                std::string(conversation_id), std::string(tool_call_id), std::string(reason));
  // Rowids grow with each row kept, so the oldest are those below the newest's less the bound.
  conn->execute("DELETE FROM tool_call_reasons WHERE rowid <= (SELECT MAX(rowid) FROM tool_call_reasons) - ?1",
                static_cast<std::int64_t>(kKeptReasons));
}

std::map<std::string, std::string> TurnRecords::reasons(std::string_view conversation_id) {
  std::map<std::string, std::string> out;
  for (const auto& row : pool_->query("SELECT tool_call_id, reason FROM tool_call_reasons WHERE conversation_id = ?1",
                                      std::string(conversation_id)))
    out.emplace(row.get<std::string>(0), row.get<std::string>(1));
  return out;
}

}  // namespace qm::state
