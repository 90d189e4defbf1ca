#pragma once
// Process steps of a reply: thinking, search decisions, tool calls, code executions and
// content blocks, each in its own table, all sharing one display-order numbering.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/common.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// Every live step of the message, merged by (display_order, created_at); ties keep the kind
// order thinking, search decision, tool call, code execution, content block.
std::vector<ProcessStep> load_message_steps(Connection& conn, const std::string& message_id);

std::vector<ThinkingStep> load_message_thinking_steps(Connection& conn, const std::string& message_id);
std::vector<SearchDecision> load_message_search_decisions(Connection& conn, const std::string& message_id);
std::vector<ToolCall> load_message_tool_calls(Connection& conn, const std::string& message_id);
std::vector<CodeExecution> load_message_code_executions(Connection& conn, const std::string& message_id);
std::vector<ContentBlock> load_message_content_blocks(Connection& conn, const std::string& message_id);

ThinkingStep load_thinking_step(Connection& conn, const std::string& id);      // "Thinking step not found: {id}"
SearchDecision load_search_decision(Connection& conn, const std::string& id);  // "Search decision not found: {id}"
ToolCall load_tool_call(Connection& conn, const std::string& id);              // "Tool call not found: {id}"
ContentBlock load_content_block(Connection& conn, const std::string& id);      // "Content block not found: {id}"

// Source "llm" and display order 0 when not given.
ThinkingStep insert_thinking_step(Connection& conn, const std::string& message_id,
                                  const std::string& content,
                                  const std::optional<std::string>& source,
                                  std::optional<std::int32_t> display_order);

struct NewToolCall {
  std::optional<std::string> id;  // a new UUID v7 when absent
  std::optional<std::string> call_id;
  std::string message_id;
  std::string tool_name;
  std::optional<std::string> tool_input;
  std::optional<std::string> tool_output;
  std::optional<std::string> status;  // "pending" when absent
  std::optional<std::string> error;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int32_t> display_order;  // 0 when absent
  std::optional<std::string> completed_at;
};
ToolCall insert_tool_call(Connection& conn, const NewToolCall& call);

ContentBlock insert_content_block(Connection& conn, const std::string& message_id,
                                  const std::string& content, std::int32_t display_order);

std::vector<ThinkingStep> collect_thinking_steps(const std::vector<Row>& rows);
std::vector<SearchDecision> collect_search_decisions(const std::vector<Row>& rows);
std::vector<ToolCall> collect_tool_calls(const std::vector<Row>& rows);
std::vector<CodeExecution> collect_code_executions(const std::vector<Row>& rows);
std::vector<ContentBlock> collect_content_blocks(const std::vector<Row>& rows);

}  // namespace qm::db
