/*
 * Stores and loads the steps recorded for a message, from thinking text and search decisions to
 * tool calls, code runs and content blocks. A read turns a column list and a table name into a
 * SELECT, passes the rows through the matching read function and returns typed values.
 * load_message_steps runs the five per-message loads and merges their results into one ordered
 * list. An insert writes its row and then loads it back by id, so the caller gets the stored
 * values, defaults included. No state is kept here between calls.
 */
#include "src/db/conversations/steps.h"

#include <algorithm>
#include <utility>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/row_read.h"

namespace qm::db {
namespace {
using namespace rowread;

// The read functions look columns up by name, so the order within a list is free, but each list
// must hold every name its reader asks for. A new field therefore needs a change in both places.
constexpr const char* kThinkingCols = "id, message_id, content, source, display_order, created_at";
constexpr const char* kDecisionCols =
    "id, message_id, reasoning, search_needed, search_query, search_result_id, display_order, "
    "created_at";
constexpr const char* kToolCallCols =
    "id, call_id, message_id, tool_name, tool_input, tool_output, status, error, duration_ms, "
    "display_order, created_at, completed_at";
constexpr const char* kCodeCols =
    "id, message_id, language, code, output, exit_code, status, error, duration_ms, "
    "display_order, created_at, completed_at";
constexpr const char* kBlockCols = "id, message_id, content, display_order, created_at";

// Both arguments are pasted into the SQL text, so they must be constants from this file; only the
// message id is bound. For kBlockCols and "content_blocks" the condition becomes "WHERE
// content_blocks.deleted_at IS NULL AND message_id = ?". Rows marked as deleted are left out, and
// created_at decides between rows of equal display_order.
std::string by_message(const char* cols, const char* table) {
  return std::string("SELECT ") + cols + " FROM " + table + " WHERE " + table +
         ".deleted_at IS NULL AND message_id = ? ORDER BY display_order, created_at";
}
// A row marked as deleted is not matched, so the loaders built on this report it as not found,
// just like an id that never existed.
std::string by_id(const char* cols, const char* table) {
  return std::string("SELECT ") + cols + " FROM " + table + " WHERE " + table +
         ".deleted_at IS NULL AND id = ?";
}

// The values are matched to the result by position, here and in the readers below. Swapping two
// text columns would still compile and would silently exchange their contents.
ThinkingStep read_thinking(const Row& r) {
  return {text(r, "id"), text(r, "message_id"), text(r, "content"), text(r, "source"),
          i32(r, "display_order"), text(r, "created_at")};
}
// search_needed is stored as an integer, and any nonzero value reads as true. The query and result
// id are read as optional.
SearchDecision read_decision(const Row& r) {
  return {text(r, "id"),
          text(r, "message_id"),
          text(r, "reasoning"),
          i64(r, "search_needed") != 0,
          opt_text(r, "search_query"),
          opt_text(r, "search_result_id"),
          i32(r, "display_order"),
          text(r, "created_at")};
}
// The opt_ readers are used for what a call may lack, such as its output, error, duration or
// completion time.
ToolCall read_tool_call(const Row& r) {
  return {text(r, "id"),          opt_text(r, "call_id"),     text(r, "message_id"),
          text(r, "tool_name"),   opt_text(r, "tool_input"),  opt_text(r, "tool_output"),
          text(r, "status"),      opt_text(r, "error"),       opt_i64(r, "duration_ms"),
          i32(r, "display_order"), text(r, "created_at"),     opt_text(r, "completed_at")};
}
CodeExecution read_code(const Row& r) {
  return {text(r, "id"),          text(r, "message_id"),  text(r, "language"),
          text(r, "code"),        opt_text(r, "output"),  opt_i32(r, "exit_code"),
          text(r, "status"),      opt_text(r, "error"),   opt_i64(r, "duration_ms"),
          i32(r, "display_order"), text(r, "created_at"), opt_text(r, "completed_at")};
}
ContentBlock read_block(const Row& r) {
  return {text(r, "id"), text(r, "message_id"), text(r, "content"), i32(r, "display_order"),
          text(r, "created_at")};
}

}  // namespace

// Rows may come from a query other than the loaders below, as long as they carry the column names
// that the reader looks up.
std::vector<ThinkingStep> collect_thinking_steps(const std::vector<Row>& rows) {
  return collect<ThinkingStep>(rows, read_thinking);
}
std::vector<SearchDecision> collect_search_decisions(const std::vector<Row>& rows) {
  return collect<SearchDecision>(rows, read_decision);
}
std::vector<ToolCall> collect_tool_calls(const std::vector<Row>& rows) {
  return collect<ToolCall>(rows, read_tool_call);
}
std::vector<CodeExecution> collect_code_executions(const std::vector<Row>& rows) {
  return collect<CodeExecution>(rows, read_code);
}
std::vector<ContentBlock> collect_content_blocks(const std::vector<Row>& rows) {
  return collect<ContentBlock>(rows, read_block);
}

std::vector<ThinkingStep> load_message_thinking_steps(Connection& conn, const std::string& message_id) {
  return collect_thinking_steps(conn.query(by_message(kThinkingCols, "thinking_steps"), message_id));
}
std::vector<SearchDecision> load_message_search_decisions(Connection& conn, const std::string& message_id) {
  return collect_search_decisions(
      conn.query(by_message(kDecisionCols, "search_decisions"), message_id));
}
std::vector<ToolCall> load_message_tool_calls(Connection& conn, const std::string& message_id) {
  return collect_tool_calls(conn.query(by_message(kToolCallCols, "tool_calls"), message_id));
}
std::vector<CodeExecution> load_message_code_executions(Connection& conn, const std::string& message_id) {
  return collect_code_executions(conn.query(by_message(kCodeCols, "code_executions"), message_id));
}
std::vector<ContentBlock> load_message_content_blocks(Connection& conn, const std::string& message_id) {
  return collect_content_blocks(conn.query(by_message(kBlockCols, "content_blocks"), message_id));
}

// The five tables are queried separately, and each result is sorted only within itself, so the
// joined list needs a sort of its own. A message without steps gives an empty vector, not an
// error.
std::vector<ProcessStep> load_message_steps(Connection& conn, const std::string& message_id) {
  std::vector<std::pair<OrderKey, ProcessStep>> entries;
  for (auto& s : load_message_thinking_steps(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  for (auto& s : load_message_search_decisions(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  for (auto& s : load_message_tool_calls(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  for (auto& s : load_message_code_executions(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  for (auto& s : load_message_content_blocks(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  // The sort must be stable: entries with equal keys keep the order in which they were added
  // above, which is thinking, decisions, tool calls, code, blocks. A tool call and a content block
  // that both have display_order 1 and the same created_at thus come out with the tool call first
  // on every load.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProcessStep> out;
  out.reserve(entries.size());
  // The entries are dropped after this loop, so their steps can be moved out.
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

ThinkingStep load_thinking_step(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(by_id(kThinkingCols, "thinking_steps"), id);
  if (!row) throw StoreError::not_found("Thinking step not found: " + id);
  return read_thinking(*row);
}

SearchDecision load_search_decision(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(by_id(kDecisionCols, "search_decisions"), id);
  if (!row) throw StoreError::not_found("Search decision not found: " + id);
  return read_decision(*row);
}

ToolCall load_tool_call(Connection& conn, const std::string& id) {
  // Unlike by_id, this query has no deleted_at condition: a tool call marked as deleted is still
  // found by its id, while load_message_tool_calls leaves it out.
  auto row = conn.query_opt(std::string("SELECT ") + kToolCallCols +
                                "\n             FROM tool_calls WHERE id = ?",
                            id);
  if (!row) throw StoreError::not_found("Tool call not found: " + id);
  return read_tool_call(*row);
}

ContentBlock load_content_block(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(by_id(kBlockCols, "content_blocks"), id);
  if (!row) throw StoreError::not_found("Content block not found: " + id);
  return read_block(*row);
}

// A missing source is stored as "llm" and a missing display_order as 0. Steps that all take the
// default order are then told apart by created_at.
ThinkingStep insert_thinking_step(Connection& conn, const std::string& message_id,
                                  const std::string& content,
                                  const std::optional<std::string>& source,
                                  std::optional<std::int32_t> display_order) {
  const std::string id = qm::uuid_v7();
  conn.execute(
      "INSERT INTO thinking_steps (id, message_id, content, source, display_order, created_at)\n"
      "             VALUES (?, ?, ?, ?, ?, ?)",
      id, message_id, content, source.value_or("llm"), display_order.value_or(0), qm::now_rfc3339());
  return load_thinking_step(conn, id);
}

ToolCall insert_tool_call(Connection& conn, const NewToolCall& c) {
  // An id supplied by the caller is kept, otherwise a new one is generated; the same id is used
  // for the read back.
  const std::string id = c.id ? *c.id : qm::uuid_v7();
  // The time is taken once, so created_at and updated_at of a new row are identical. In the
  // argument list completed_at stands between the two uses, matching the column order.
  const std::string now = qm::now_rfc3339();
  conn.execute(
      "INSERT INTO tool_calls (id, call_id, message_id, tool_name, tool_input, tool_output, "
      "status, error, duration_ms, display_order, created_at, completed_at, updated_at)\n"
      "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      id, c.call_id, c.message_id, c.tool_name, c.tool_input, c.tool_output,
      c.status.value_or("pending"), c.error, c.duration_ms, c.display_order.value_or(0), now,
      c.completed_at, now);
  return load_tool_call(conn, id);
}

// display_order is required here, so the caller has to place the block among the message's other
// steps itself.
ContentBlock insert_content_block(Connection& conn, const std::string& message_id,
                                  const std::string& content, std::int32_t display_order) {
  const std::string id = qm::uuid_v7();
  conn.execute(
      "INSERT INTO content_blocks (id, message_id, content, display_order, created_at)\n"
      "             VALUES (?, ?, ?, ?, ?)",
      id, message_id, content, display_order, qm::now_rfc3339());
  return load_content_block(conn, id);
}

}  // namespace qm::db
