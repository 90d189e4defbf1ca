/*
 * Copies the rows that hang on one message, such as searches, tool calls and attachment links, to
 * another message, giving each copy a new id and the caller's created_at. Table by table it reads
 * the live source rows and inserts one new row for each, all within one transaction. Search
 * results must go before search decisions, because they fill the map from old to new ids that
 * points the copied decisions at the copied results. The small readers at the top settle, column
 * by column, what becomes of a value with an unexpected type.
 */
#include "src/db/conversations/fork.h"

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/ids/uuid.h"
#include "src/db/conversations/common.h"

namespace qm::db {
namespace {

// Copy rules: optional values that do not read as their type become NULL; orders and flags
// that do not read as integers (NULL included) become 0.
std::optional<std::string> text_or_null(const Row& r, const char* col) {
  // get_if gives a null pointer when the cell holds another type, NULL included, so nothing is
  // converted or thrown: an integer 5 in a text column is copied as NULL, not as "5".
  if (auto* s = std::get_if<std::string>(&r.at(col))) return *s;
  return std::nullopt;
}
std::optional<std::int64_t> int_or_null(const Row& r, const char* col) {
  if (auto* i = std::get_if<std::int64_t>(&r.at(col))) return *i;
  return std::nullopt;
}
std::int64_t int_or_zero(const Row& r, const char* col) { return int_or_null(r, col).value_or(0); }
std::int32_t order_or_zero(const Row& r, const char* col) {
  auto v = int_or_null(r, col);
  // The range is tested before the cast, so 2147483648 becomes 0 instead of wrapping to a negative
  // order.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return 0;
  return static_cast<std::int32_t>(*v);
}
// No fallback here: this is for columns where the copy has no substitute value, and the outcome of
// a bad cell is left to Row::get.
std::string required_text(const Row& r, const char* col) { return r.get<std::string>(col); }

// Holds the only placeholder of each read, so src is the single value to bind, and kOrdered can
// follow it directly.
constexpr const char* kLive = " WHERE deleted_at IS NULL AND message_id = ?";
// created_at separates source rows that share a display_order, for example two rows both at 0.
constexpr const char* kOrdered = " ORDER BY display_order, created_at";

}  // namespace

// Nothing checks what dst already holds, so a second call with the same pair would insert
// everything again. A source message with no dependents simply passes through every loop.
void copy_message_dependents(Connection& conn, const std::string& src, const std::string& dst,
                             const std::string& created_at) {
  std::unordered_map<std::string, std::string> copied_search;
  // All eight tables or none: a fork that fails part-way must not leave a copy with only some
  // of its steps. Called once per copied message inside the fork's transaction, which covers
  // it without a savepoint per message.
  Transaction tx(conn, Transaction::Nesting::Covered);

  // This is the one read that selects the source id, which the map needs as its key.
  for (const Row& r : conn.query(std::string("SELECT id, query, engine, total_results, "
                                              "display_order, searched_at, items_json "
                                              "FROM search_results") + kLive,
                                  src)) {
    std::string id = qm::uuid_v7();
    conn.execute(
        "INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, "
        "searched_at, items_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, dst, required_text(r, "query"), required_text(r, "engine"), int_or_null(r, "total_results"),
        order_or_zero(r, "display_order"), required_text(r, "searched_at"), text_or_null(r, "items_json"), created_at);
    // Keyed by the old id, so a decision's stored reference can be looked up directly.
    copied_search[required_text(r, "id")] = id;
  }

  for (const Row& r : conn.query(std::string("SELECT reasoning, search_needed, search_query, "
                                              "search_result_id, display_order "
                                              "FROM search_decisions") + kLive + kOrdered,
                                  src)) {
    // Stays empty unless the referenced result was copied above. If result r1 was copied as n1, a
    // decision on r1 gets n1; a decision on a soft-deleted result, or on one from another message,
    // gets NULL rather than a link back to a row outside the copy.
    std::optional<std::string> target;
    if (auto ref = text_or_null(r, "search_result_id")) {
      auto it = copied_search.find(*ref);
      if (it != copied_search.end()) target = it->second;
    }
    conn.execute(
        "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, "
        "search_result_id, display_order, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "reasoning"), int_or_zero(r, "search_needed"),
        text_or_null(r, "search_query"), target, order_or_zero(r, "display_order"), created_at);
  }

  for (const Row& r : conn.query(
           std::string("SELECT content, source, display_order FROM thinking_steps") + kLive + kOrdered,
           src)) {
    conn.execute(
        "INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "content"), text_or_null(r, "source"), order_or_zero(r, "display_order"),
        created_at);
  }

  for (const Row& r : conn.query(std::string("SELECT call_id, tool_name, tool_input, tool_output, "
                                              "status, error, duration_ms, display_order, "
                                              "completed_at FROM tool_calls") + kLive + kOrdered,
                                  src)) {
    // The row id is new but call_id is carried over, so source and copy share it and it does not
    // identify one row across messages. completed_at is also the source's while created_at is the
    // caller's, so the time a call took must be read from duration_ms, not from their difference.
    conn.execute(
        "INSERT INTO tool_calls (id, call_id, message_id, tool_name, tool_input, tool_output, "
        "status, error, duration_ms, display_order, created_at, completed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), text_or_null(r, "call_id"), dst, required_text(r, "tool_name"),
        text_or_null(r, "tool_input"), text_or_null(r, "tool_output"), text_or_null(r, "status"),
        text_or_null(r, "error"), int_or_null(r, "duration_ms"), order_or_zero(r, "display_order"), created_at,
        text_or_null(r, "completed_at"));
  }

  for (const Row& r : conn.query(std::string("SELECT language, code, output, exit_code, status, "
                                              "error, duration_ms, display_order, completed_at "
                                              "FROM code_executions") + kLive + kOrdered,
                                  src)) {
    // exit_code and duration_ms use int_or_null, so an exit code of 0 stays distinct from a run
    // that has none.
    conn.execute(
        "INSERT INTO code_executions (id, message_id, language, code, output, exit_code, status, "
        "error, duration_ms, display_order, created_at, completed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "language"), required_text(r, "code"), text_or_null(r, "output"),
        int_or_null(r, "exit_code"), text_or_null(r, "status"), text_or_null(r, "error"),
        int_or_null(r, "duration_ms"), order_or_zero(r, "display_order"), created_at,
        text_or_null(r, "completed_at"));
  }

  for (const Row& r : conn.query(
           std::string("SELECT content, display_order FROM content_blocks") + kLive + kOrdered, src)) {
    // display_order goes through int_or_zero here and keeps its full 64 bits: 3000000000 is copied
    // unchanged, where order_or_zero would give 0.
    conn.execute(
        "INSERT INTO content_blocks (id, message_id, content, display_order, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "content"), int_or_zero(r, "display_order"), created_at);
  }

  for (const Row& r : conn.query(std::string("SELECT context_type, context_id, display_order "
                                              "FROM message_contexts") + kLive + kOrdered,
                                  src)) {
    // context_id is copied as it stands, so both messages refer to the same context.
    conn.execute(
        "INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "context_type"), required_text(r, "context_id"),
        order_or_zero(r, "display_order"), created_at);
  }

  // The copies share one time: they are made in the order the links read back, so that their
  // time-ordered ids keep it.
  for (const Row& r : conn.query(std::string("SELECT attachment_type, attachment_id, display_order "
                                              "FROM message_attachments") + kLive + kOrdered + ", id",
                                  src)) {
    // Only the link is duplicated: the new row names the same attachment_id, so source and copy
    // share the attachment itself.
    conn.execute(
        "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, "
        "display_order, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        qm::uuid_v7(), dst, required_text(r, "attachment_type"), required_text(r, "attachment_id"),
        order_or_zero(r, "display_order"), created_at);
  }
  // An exception in any loop skips this line and leaves the scope uncommitted, so a new table's
  // loop belongs above it.
  tx.commit();
}

}  // namespace qm::db
