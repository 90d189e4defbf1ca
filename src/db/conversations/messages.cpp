#include "src/db/conversations/messages.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/ids/uuid.h"
#include "platform/json/write.h"
#include "platform/time/rfc3339.h"
#include "src/services/logger.h"
#include "src/db/conversations/row_read.h"
#include "src/db/conversations/segment.h"
#include "src/db/sqlite/message_index.h"
#include "src/db/sqlite/value_blob.h"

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

namespace {

// From this size on, a handed-over content is let go as soon as its row is written, and its
// segmented form is cut from the stored row, read back a chunk at a time: the text and its
// segmented form, each as long as a whole reply, are then never held together.
constexpr std::size_t kCutFromStoredRowBytes = 1 << 20;
constexpr std::size_t kStoredRowChunkBytes = 1 << 20;
// The page cache while a long row is written or read back (a negative cache_size is in KiB).
constexpr std::int64_t kSmallCacheKib = -1024;

// segment_for_search of the stored content of messages row `rowid`.
std::string segment_stored_content(Connection& conn, std::int64_t rowid) {
  ValueBlob content(conn, "messages", "content", rowid, false,
                    "Failed to read the message's content for its index row: ");
  const int size = content.size();
  SearchSegmenter cut(static_cast<std::size_t>(size));
  std::string chunk;
  for (int at = 0; at < size;) {
    const int n = std::min(size - at, static_cast<int>(kStoredRowChunkBytes));
    chunk.resize(static_cast<std::size_t>(n));
    content.read(chunk.data(), n, at);
    cut.add(chunk);
    at += n;
  }
  return cut.finish();
}

// The message row, its full-text row and the conversation's active leaf, in one transaction.
// With `release` (the request's own content), the content's storage is freed as soon as the
// message row and its segmented form are built from it, before the full-text row is written:
// SQLite builds a whole record of each row in memory, so a long reply would otherwise be held
// three times at once (the text, its segmented form and the full-text record).
void write_message_rows(Connection& conn, const std::string& id, const CreateMessageRequest& req,
                        std::string* release) {
  log_info("🔒 [db] Creating message...");
  const std::string now = qm::now_rfc3339();
  const std::string label = req.conversation_id.value_or("unknown");
  log_info(fmt::format("💾 [db] Executing INSERT for message (conversation_id: {})", label));

  // One transaction: a message never exists without its index row and leaf update, and a
  // refused parent leaves nothing behind. Inside a caller's transaction no savepoint is
  // taken (the index flushes at every savepoint, which slows a batch of messages several
  // times); a failure after the message row was written dooms the caller's transaction.
  Transaction tx(conn, Transaction::Nesting::Covered);
  // The page cache held small while a long text is written: each page of the text passes
  // through the cache once, and a full cache is as much memory again as several MiB of it.
  std::optional<ScopedPragma> small_cache;
  if (req.content.size() >= kCutFromStoredRowBytes) small_cache.emplace(conn, "cache_size", kSmallCacheKib);
  std::optional<std::string> parent = choose_parent(conn, req, label);
  conn.execute(
      "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, "
      "tokens, created_at, updated_at)\n             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, req.conversation_id, parent, req.sender_type, req.sender_id, BorrowedText{req.content}, req.tokens,
      now, now);
  const std::int64_t rowid = conn.last_insert_rowid();
  const std::string fts_conversation = req.conversation_id.value_or("");
  {
    // The content and its segmented form can each be as long as a whole reply: SQLite reads
    // them in place rather than taking a copy of its own.
    std::string segmented;
    if (release && release->size() >= kCutFromStoredRowBytes) {
      std::string().swap(*release);
      segmented = segment_stored_content(conn, rowid);
    } else {
      segmented = segment_for_search(req.content);
      if (release) std::string().swap(*release);
    }
    add_message_index_row(conn, segmented, id, fts_conversation);
  }
  if (!fts_conversation.empty()) {
    conn.execute("UPDATE conversations SET updated_at = ?, active_message_id = ? WHERE id = ?",
                 now, id, fts_conversation);
  }
  tx.commit();
  log_info("✅ [db] INSERT completed");
}

// The stored message with its content read straight from the row into one buffer of its size
// (SQLite's incremental reading): a query would hold the text twice, once in SQLite's own
// buffer and once in the copy it hands out.
std::optional<Message> load_message_reading_content_in_place(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(
      "SELECT rowid, id, conversation_id, parent_id, sender_type, sender_id, '' AS content, tokens, created_at\n"
      "             FROM messages WHERE id = ? AND deleted_at IS NULL",
      id);
  if (!row) return std::nullopt;
  Message m = read_message_row(*row);
  ValueBlob content(conn, "messages", "content", row->get<std::int64_t>("rowid"), false,
                    "Failed to read the created message's content: ");
  const auto size = static_cast<std::size_t>(content.size());
  // Room for what a reply's text grows by when it goes out as the turn's closing event (its
  // escapes and the event around it), which is then written in this buffer; pages never
  // written are never resident.
  m.content.reserve(size + size / 8 + 4096);
  m.content.resize(size);
  content.read(m.content.data(), static_cast<int>(size), 0);
  return m;
}

}  // namespace

Message insert_message(Connection& conn, const CreateMessageRequest& req) {
  return insert_message_with_id(conn, qm::uuid_v7(), req);
}

Message insert_message(Connection& conn, CreateMessageRequest&& req) {
  return insert_message_with_id(conn, qm::uuid_v7(), std::move(req));
}

Message insert_message_with_id(Connection& conn, const std::string& id, const CreateMessageRequest& req) {
  write_message_rows(conn, id, req, nullptr);
  log_info("🔍 [db] Retrieving created message...");
  auto msg = load_message(conn, id);
  log_info(fmt::format("✅ [db] Message retrieved: {}", msg ? "true" : "false"));
  if (!msg) throw StoreError::inconsistent("Failed to retrieve created message");
  return std::move(*msg);
}

Message insert_message_with_id(Connection& conn, const std::string& id, CreateMessageRequest&& req) {
  const bool long_text = req.content.size() >= kCutFromStoredRowBytes;
  write_message_rows(conn, id, req, &req.content);
  log_info("🔍 [db] Retrieving created message...");
  // Reading a long row back walks all its pages; the cache is held small for it, as for its
  // writing, or it would fill with pages of a text that is then held whole anyway.
  std::optional<ScopedPragma> small_cache;
  if (long_text) small_cache.emplace(conn, "cache_size", kSmallCacheKib);
  auto msg = load_message_reading_content_in_place(conn, id);
  small_cache.reset();
  log_info(fmt::format("✅ [db] Message retrieved: {}", msg ? "true" : "false"));
  if (!msg) throw StoreError::inconsistent("Failed to retrieve created message");
  return std::move(*msg);
}

std::string normalize_message_id(const std::optional<std::string>& id) {
  if (!id) return qm::uuid_v7();
  if (!qm::parse_uuid_text(*id, nullptr)) throw StoreError::invalid_input("Invalid message id: " + *id);
  return *id;
}

StoreError message_not_found_error(const std::string& id) {
  return StoreError::not_found("Message not found: " + id);
}

namespace {

// Walks up the parent links from the leaf (?1), carrying each row, one lookup per step. A
// recursive CTE is evaluated as a queue, so a deep branch costs no stack; ordered by depth,
// the queue hands rows out leaf first, one per depth (an id names at most one row), and the
// depth bound also ends a walk around a cycle. The walk stops at a deleted parent.
constexpr const char* kBranchWalkSql =
    "WITH RECURSIVE chain(id, conversation_id, parent_id, sender_type, sender_id, content, tokens,\n"
    "                     created_at, depth) AS (\n"
    "  SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, 0\n"
    "    FROM messages WHERE id = ?1\n"
    "  UNION ALL\n"
    "  SELECT m.id, m.conversation_id, m.parent_id, m.sender_type, m.sender_id, m.content, m.tokens,\n"
    "         m.created_at, chain.depth + 1\n"
    "    FROM chain JOIN messages m ON m.id = chain.parent_id\n"
    "   WHERE chain.depth < 100000 AND m.deleted_at IS NULL\n"
    "   ORDER BY 9\n"
    ")\n"
    "SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, depth\n"
    "  FROM chain";

void read_branch_row(const Statement& st, Message& m) {
  m.id = st.get<std::string>(0);
  m.conversation_id = st.get<std::optional<std::string>>(1);
  m.parent_id = st.get<std::optional<std::string>>(2);
  m.sender_type = st.get<std::string>(3);
  m.sender_id = st.get<std::optional<std::string>>(4);
  m.content = st.get<std::string>(5);
  m.tokens = st.get<std::optional<std::int64_t>>(6);
  m.created_at = st.get<std::string>(7);
}

// Whether a message (by its creation time, then id) comes before the page cursor.
bool before_cursor(std::string_view created_at, std::string_view id, const BranchCursor& c) {
  if (created_at != c.created_at) return created_at < c.created_at;
  return id < c.id;
}

bool before_cursor(const Message& m, const BranchCursor& c) { return before_cursor(m.created_at, m.id, c); }

// The same test on a row of the branch walk, compared in place so that a skipped row costs no
// copy.
bool row_before_cursor(const Statement& st, const BranchCursor& c) {
  return before_cursor(st.column_text(7), st.column_text(0), c);
}

// Rows of the walk in whatever order they come, root first by depth.
std::vector<Message> branch_sorted_by_depth(Statement& st) {
  std::vector<std::pair<std::int64_t, Message>> rows;
  while (st.step()) {
    Message m;
    read_branch_row(st, m);
    rows.emplace_back(st.get<std::int64_t>(8), std::move(m));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.created_at != b.second.created_at) return a.second.created_at < b.second.created_at;
    return a.second.id < b.second.id;
  });
  std::vector<Message> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

}  // namespace

std::vector<Message> load_branch_messages(Connection& conn, const std::string& conversation_id,
                                          std::optional<std::int64_t> limit,
                                          const std::optional<BranchCursor>& before) {
  if (before && !limit)
    throw StoreError::invalid_input("list_messages_by_conversation: `before` requires `limit`");
  auto leaf = resolve_active_leaf(conn, conversation_id);
  if (!leaf) return {};
  // With a limit the answer is the newest `limit` messages (before the cursor): the first ones
  // the walk meets from the leaf, so the walk stops there and the rest of the branch is never
  // read.
  const std::size_t wanted = !limit ? std::numeric_limits<std::size_t>::max()
                             : *limit > 0 ? static_cast<std::size_t>(*limit)
                                          : 0;
  auto st = conn.prepare(kBranchWalkSql);
  st.bind(1, *leaf);
  std::vector<Message> msgs;
  if (limit) msgs.reserve(std::min<std::size_t>(wanted, 4096));
  std::int64_t depth = 0;
  while (msgs.size() < wanted && st.step()) {
    if (st.get<std::int64_t>(8) != depth) {
      // Not one row per depth in depth order (the engine is free to hand a CTE's rows out in
      // another order): read them all and order them as the branch is ordered.
      st.reset();
      msgs = branch_sorted_by_depth(st);
      if (before) std::erase_if(msgs, [&](const Message& m) { return !before_cursor(m, *before); });
      if (msgs.size() > wanted) msgs.erase(msgs.begin(), msgs.end() - static_cast<std::ptrdiff_t>(wanted));
      return msgs;
    }
    ++depth;
    if (before && !row_before_cursor(st, *before)) continue;
    read_branch_row(st, msgs.emplace_back());
  }
  std::reverse(msgs.begin(), msgs.end());
  return msgs;
}

namespace {

// A text member of a message's JSON; a null is written as null where the record has an
// optional, and refused where it has none (a record could not be read from it either).
bool append_text_member(std::string& out, std::string_view key, const Statement& st, int column, bool optional) {
  out += key;
  if (const auto text = st.text_view(column)) return json::append_string(out, *text);
  if (!st.is_null(column)) return false;
  out += "null";
  return optional;
}

// One row of the branch walk as its message's to_json() text (the same keys in the same order).
bool append_branch_row_json(std::string& out, const Statement& st) {
  if (!(append_text_member(out, "{\"id\":", st, 0, false) &&
        append_text_member(out, ",\"conversation_id\":", st, 1, true) &&
        append_text_member(out, ",\"parent_id\":", st, 2, true) &&
        append_text_member(out, ",\"sender_type\":", st, 3, false) &&
        append_text_member(out, ",\"sender_id\":", st, 4, true) &&
        append_text_member(out, ",\"content\":", st, 5, false)))
    return false;
  out += ",\"tokens\":";
  if (const auto tokens = st.get<std::optional<std::int64_t>>(6))
    json::append_integer(out, *tokens);
  else
    out += "null";
  if (!append_text_member(out, ",\"created_at\":", st, 7, false)) return false;
  out += '}';
  return true;
}

// The largest branch text buffer a thread keeps between listings.
constexpr std::size_t kKeptBranchTextBytes = std::size_t{16} << 20;

std::string messages_json(const std::vector<Message>& messages) {
  std::string out = "[";
  for (const Message& m : messages) {
    if (out.size() > 1) out += ',';
    out += m.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> load_branch_messages_json(Connection& conn, const std::string& conversation_id,
                                                     std::optional<std::int64_t> limit,
                                                     const std::optional<BranchCursor>& before) {
  if (before && !limit)
    throw StoreError::invalid_input("list_messages_by_conversation: `before` requires `limit`");
  auto leaf = resolve_active_leaf(conn, conversation_id);
  if (!leaf) return "[]";
  const std::size_t wanted = !limit ? std::numeric_limits<std::size_t>::max()
                             : *limit > 0 ? static_cast<std::size_t>(*limit)
                                          : 0;
  auto st = conn.prepare(kBranchWalkSql);
  st.bind(1, *leaf);
  // The rows come leaf first: each is written once, back to back, into a buffer this thread
  // keeps, and the answer is put together root first from where each one ends, sized once.
  // Kept, because the first write to a fresh page of memory costs a page fault, and a long
  // branch's text is thousands of pages: the answer pays them once, not once per growth step.
  thread_local std::string rows;
  thread_local std::vector<std::size_t> ends;
  rows.clear();
  ends.clear();
  std::int64_t depth = 0;
  while (ends.size() < wanted && st.step()) {
    if (st.get<std::int64_t>(8) != depth) {
      // Rows out of depth order: the records' way orders them (see load_branch_messages).
      st.reset();
      try {
        return messages_json(load_branch_messages(conn, conversation_id, limit, before));
      } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
      }
    }
    ++depth;
    if (before && !row_before_cursor(st, *before)) continue;
    if (!append_branch_row_json(rows, st)) return std::nullopt;
    ends.push_back(rows.size());
  }
  std::string out;
  out.reserve(rows.size() + ends.size() + 2);
  out += '[';
  for (std::size_t i = ends.size(); i-- > 0;) {
    const std::size_t begin = i ? ends[i - 1] : 0;
    if (out.size() > 1) out += ',';
    out.append(rows, begin, ends[i] - begin);
  }
  out += ']';
  if (rows.capacity() > kKeptBranchTextBytes) {
    rows = std::string();
    ends = std::vector<std::size_t>();
  }
  return out;
}

}  // namespace qm::db
