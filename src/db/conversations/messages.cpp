#include "src/db/conversations/messages.h"

#include <algorithm>

#include <fmt/core.h>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/conversations/row_read.h"
#include "src/db/conversations/segment.h"

namespace qm::db {
namespace {

constexpr const char* kLoadMessageSql =
    "SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at\n"
    "             FROM messages WHERE id = ? AND deleted_at IS NULL";

Message read_message_row(const Row& r) {
  Message m;
  m.id = r.get<std::string>("id");
  m.conversation_id = r.get<std::optional<std::string>>("conversation_id");
  m.parent_id = r.get<std::optional<std::string>>("parent_id");
  m.sender_type = r.get<std::string>("sender_type");
  m.sender_id = r.get<std::optional<std::string>>("sender_id");
  m.content = r.get<std::string>("content");
  m.tokens = r.get<std::optional<std::int64_t>>("tokens");
  m.created_at = r.get<std::string>("created_at");
  return m;
}

void log_info(const std::string& line) { qm::log::info(kMessagesLogTarget, "{}", line); }

// The parent of a new message, by the request's parent_id rule.
std::optional<std::string> choose_parent(Connection& conn, const CreateMessageRequest& req,
                                         const std::string& label) {
  if (req.parent_id) {
    if (req.parent_id->empty()) return std::nullopt;  // explicit root
    auto row = conn.query_opt(
        "SELECT conversation_id FROM messages \n"
        "                     WHERE id = ? AND deleted_at IS NULL",
        *req.parent_id);
    bool same = false;
    if (row) same = row->get<std::optional<std::string>>("conversation_id") == req.conversation_id;
    if (!same)
      throw StoreError::invalid_input(fmt::format(
          "Parent message {} is not a live message of conversation {}", *req.parent_id, label));
    return *req.parent_id;
  }
  if (!req.conversation_id) return std::nullopt;
  return resolve_active_leaf(conn, *req.conversation_id);
}

}  // namespace

std::vector<Message> collect_messages(const std::vector<Row>& rows) {
  return rowread::collect<Message>(rows, read_message_row);
}

std::optional<Message> load_message(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(kLoadMessageSql, id);
  if (!row) return std::nullopt;
  return read_message_row(*row);
}

std::optional<std::string> resolve_active_leaf(Connection& conn, const std::string& conversation_id) {
  try {
    std::optional<std::string> stored;
    try {
      auto row = conn.query_opt(
          "SELECT active_message_id FROM conversations WHERE id = ? AND deleted_at IS NULL",
          conversation_id);
      if (row) stored = row->get<std::optional<std::string>>("active_message_id");
    } catch (const std::exception&) {
      stored.reset();
    }
    if (stored) {
      try {
        auto n = conn.query_scalar<std::int64_t>(
            "SELECT COUNT(*) FROM messages \n"
            "                 WHERE id = ? AND conversation_id = ? AND deleted_at IS NULL",
            *stored, conversation_id);
        if (n > 0) return stored;
      } catch (const std::exception&) {
      }
    }
    std::optional<std::string> newest;
    try {
      auto row = conn.query_opt(
          "SELECT id FROM messages \n"
          "             WHERE conversation_id = ? AND deleted_at IS NULL \n"
          "             ORDER BY created_at DESC, id DESC LIMIT 1",
          conversation_id);
      if (row) newest = row->get<std::string>("id");
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!newest) return std::nullopt;  // a stale stored pointer stays as it is
    try {
      conn.execute(
          "UPDATE conversations SET active_message_id = ?, updated_at = ? \n"
          "                 WHERE id = ? AND deleted_at IS NULL",
          *newest, qm::now_rfc3339(), conversation_id);
    } catch (const std::exception&) {
      // The repair is best effort; the found leaf is still the answer.
    }
    return newest;
  } catch (...) {
    return std::nullopt;
  }
}

void update_active_message(Connection& conn, const std::string& conversation_id,
                           const std::string& message_id) {
  conn.execute(
      "UPDATE conversations SET active_message_id = ?, updated_at = ? \n"
      "             WHERE id = ? AND deleted_at IS NULL",
      message_id, qm::now_rfc3339(), conversation_id);
}

Message insert_message(Connection& conn, const CreateMessageRequest& req) {
  return insert_message_with_id(conn, qm::uuid_v7(), req);
}

Message insert_message_with_id(Connection& conn, const std::string& id, const CreateMessageRequest& req) {
  log_info("🔒 [db] Creating message...");
  const std::string now = qm::now_rfc3339();
  const std::string label = req.conversation_id.value_or("unknown");
  log_info(fmt::format("💾 [db] Executing INSERT for message (conversation_id: {})", label));

  {
    // One transaction: a message never exists without its index row and leaf update, and a
    // refused parent leaves nothing behind. Inside a caller's transaction no savepoint is
    // taken (the index flushes at every savepoint, which slows a batch of messages several
    // times); a failure after the message row was written dooms the caller's transaction.
    Transaction tx(conn, Transaction::Nesting::Covered);
    std::optional<std::string> parent = choose_parent(conn, req, label);
    conn.execute(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, "
        "tokens, created_at, updated_at)\n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, req.conversation_id, parent, req.sender_type, req.sender_id, req.content, req.tokens,
        now, now);
    const std::string fts_conversation = req.conversation_id.value_or("");
    conn.execute("INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)",
                  segment_for_search(req.content), id, fts_conversation);
    if (!fts_conversation.empty()) {
      conn.execute("UPDATE conversations SET updated_at = ?, active_message_id = ? WHERE id = ?",
                    now, id, fts_conversation);
    }
    tx.commit();
  }
  log_info("✅ [db] INSERT completed");
  log_info("🔍 [db] Retrieving created message...");
  auto msg = load_message(conn, id);
  log_info(fmt::format("✅ [db] Message retrieved: {}", msg ? "true" : "false"));
  if (!msg) throw StoreError::inconsistent("Failed to retrieve created message");
  return *msg;
}

std::string normalize_message_id(const std::optional<std::string>& id) {
  if (!id) return qm::uuid_v7();
  if (!qm::parse_uuid_text(*id, nullptr)) throw StoreError::invalid_input("Invalid message id: " + *id);
  return *id;
}

StoreError message_not_found_error(const std::string& id) {
  return StoreError::not_found("Message not found: " + id);
}

std::vector<Message> load_branch_messages(Connection& conn, const std::string& conversation_id,
                                          std::optional<std::int64_t> limit,
                                          const std::optional<BranchCursor>& before) {
  if (before && !limit)
    throw StoreError::invalid_input("list_messages_by_conversation: `before` requires `limit`");
  auto leaf = resolve_active_leaf(conn, conversation_id);
  if (!leaf) return {};
  // Walks up the parent links iteratively (a recursive CTE is evaluated as a queue, so a deep
  // branch costs no stack); the depth bound also ends a walk around a cycle.
  auto rows = conn.query(
      "WITH RECURSIVE chain(id, depth) AS (\n"
      "  SELECT id, 0 FROM messages WHERE id = ?1\n"
      "  UNION ALL\n"
      "  SELECT m.id, chain.depth + 1\n"
      "    FROM chain\n"
      "    JOIN messages cur ON cur.id = chain.id\n"
      "    JOIN messages m ON m.id = cur.parent_id\n"
      "   WHERE chain.depth < 100000 AND m.deleted_at IS NULL\n"
      ")\n"
      "SELECT msg.id, msg.conversation_id, msg.parent_id, msg.sender_type, msg.sender_id,\n"
      "       msg.content, msg.tokens, msg.created_at\n"
      "  FROM chain JOIN messages msg ON msg.id = chain.id\n"
      " ORDER BY chain.depth DESC, msg.created_at ASC, msg.id ASC",
      *leaf);
  std::vector<Message> msgs = collect_messages(rows);
  if (before) {
    std::erase_if(msgs, [&](const Message& m) {
      if (m.created_at != before->created_at) return !(m.created_at < before->created_at);
      return !(m.id < before->id);
    });
  }
  if (limit) {
    size_t n = *limit > 0 ? static_cast<size_t>(*limit) : 0;
    if (msgs.size() > n) msgs.erase(msgs.begin(), msgs.end() - static_cast<std::ptrdiff_t>(n));
  }
  return msgs;
}

}  // namespace qm::db
