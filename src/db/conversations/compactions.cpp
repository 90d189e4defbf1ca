#include "src/db/conversations/compactions.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/common.h"

namespace qm::db {

Compaction read_compaction_row(const Row& r) {
  Compaction c;
  c.id = r.get<std::string>("id");
  c.conversation_id = r.get<std::string>("conversation_id");
  c.summary = r.get<std::string>("summary");
  c.first_kept_message_id = r.get<std::string>("first_kept_message_id");
  c.tokens_before = r.get<std::int64_t>("tokens_before");
  c.method = r.get<std::string>("method");
  c.archive_json = r.get<std::optional<std::string>>("archive_json");
  c.created_at = r.get<std::string>("created_at");
  return c;
}

Compaction insert_compaction(Connection& conn, const NewCompaction& in) {
  Compaction c{qm::uuid_v7(), in.conversation_id, in.summary,      in.first_kept_message_id,
               in.tokens_before, in.method,        in.archive_json, qm::now_rfc3339()};
  conn.execute(
      "INSERT INTO compactions (id, conversation_id, summary, first_kept_message_id, "
      "tokens_before, method, archive_json, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      c.id, c.conversation_id, c.summary, c.first_kept_message_id, c.tokens_before, c.method,
      c.archive_json, c.created_at, c.created_at);
  return c;
}

std::optional<Compaction> load_latest_compaction(Connection& conn, const std::string& conversation_id) {
  auto row = conn.query_opt(
      "SELECT id, conversation_id, summary, first_kept_message_id, tokens_before, method, "
      "archive_json, created_at\n"
      "             FROM compactions\n"
      "             WHERE conversation_id = ? AND deleted_at IS NULL\n"
      "             ORDER BY created_at DESC\n"
      "             LIMIT 1",
      conversation_id);
  if (!row) return std::nullopt;
  return read_compaction_row(*row);
}

}  // namespace qm::db
