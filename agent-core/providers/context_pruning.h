#pragma once
// Preparing a conversation's earlier turns for the model: every tool call gets exactly one
// result message, and old large or uneventful tool results are cut down to a short note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::providers {

struct PruningPolicy {
  std::vector<std::string> protected_tools;
  std::uint64_t keep_recent_tokens = 0;
  std::uint64_t min_savings_tokens = 0;
  std::uint64_t min_result_tokens = 0;
};

struct ToolResultEntry {
  std::string tool_name;
  std::uint64_t tokens = 0;
  bool uneventful = false;
};

enum class HistoryRole { System, User, Assistant, Tool };

struct ToolCallRecord {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<std::string> call_id;
  std::optional<std::string> result;
};

struct HistoryTurn {
  HistoryRole role = HistoryRole::User;
  std::string text;
  std::string pre_tool_text;
  std::vector<ToolCallRecord> tool_calls;
  std::vector<std::pair<std::string, std::string>> images;
  std::optional<std::string> reasoning;
};

struct PrunableToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<std::string> call_id;
  bool operator==(const PrunableToolCall&) const = default;
};

// One message of the earlier conversation as pruning and repair leave it, ready to be shaped
// into the model's message form.
struct PrunableMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string text;
  std::vector<std::pair<std::string, std::string>> images;
  std::vector<PrunableToolCall> tool_calls;
  std::optional<std::string> reasoning;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> call_id;
  bool operator==(const PrunableMessage&) const = default;
};

inline constexpr std::string_view kInterruptedToolResult =
    "[Tool execution was interrupted before a result was produced]";
inline constexpr std::string_view kUneventfulResultElided = "[Uneventful result elided]";

PruningPolicy default_pruning_policy();
std::uint64_t estimate_tokens(std::string_view text);
std::vector<bool> select_results_to_prune(const std::vector<ToolResultEntry>& entries, const PruningPolicy& policy);
std::vector<bool> select_uneventful_results(const std::vector<ToolResultEntry>& entries, std::size_t spare_newest);
bool is_empty_web_search_result(std::string_view tool_name, std::string_view result_text);
std::string format_truncation_note(std::uint64_t tokens);
std::string truncate_single_line(std::string_view text, std::size_t max_chars);
std::vector<PrunableMessage> repair_interrupted_tool_calls(const std::vector<HistoryTurn>& turns);

}  // namespace qm::providers
