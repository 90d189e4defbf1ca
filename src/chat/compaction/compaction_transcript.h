#pragma once
// The transcript that compaction measures and renders: one entry per user text, assistant text,
// tool call and tool result of the active branch, oldest first. Long tool texts are cut in the
// middle before they reach the summary model, so a slice full of bulky outputs still makes a
// bounded prompt; user and assistant texts are never shortened. Pure functions; counts are in
// Unicode scalar values, never bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::chat {

enum class CompactionEntryKind : std::uint8_t { UserText = 0, AssistantText = 1, ToolInput = 2, ToolOutput = 3 };

struct CompactionEntry {
  std::string message_id;
  std::string text;  // as stored, not trimmed
  std::optional<std::string> tool_name;  // tool entries only
  CompactionEntryKind kind = CompactionEntryKind::UserText;
};

struct PreparedEntry {
  CompactionEntryKind kind = CompactionEntryKind::UserText;
  std::string tool_name;  // empty for user and assistant texts
  std::string text;
};

struct ElisionLimits {
  std::size_t tool_result_max_chars = 2000;
  std::size_t tool_input_max_chars = 2000;
  double head_ratio = 0.6;
};

// The fixed texts of the summary request.
extern const std::string_view SUMMARY_SYSTEM_PROMPT;
extern const std::string_view SUMMARY_NEW_INSTRUCTIONS;
extern const std::string_view SUMMARY_UPDATE_INSTRUCTIONS;

// Tool blocks are wrapped in these when markers are on; the page renderer draws what lies
// between them in another style.
inline constexpr std::string_view kToolBlockOpen = "\x0E";
inline constexpr std::string_view kToolBlockClose = "\x0F";

// The summary kept in a row never exceeds this many characters plus the clamp marker.
inline constexpr std::size_t kSummaryMaxChars = 65536;

std::vector<PreparedEntry> prepare_entries(std::span<const CompactionEntry> entries, const ElisionLimits& limits);

// The first part of `text` (the ratio of `max_chars`), "[... N chars elided ...]" and its end,
// when it holds more than `max_chars` characters; otherwise `text` unchanged.
std::string elide_middle(std::string_view text, std::size_t max_chars, double head_ratio);

std::string render_transcript(std::span<const PreparedEntry> entries, bool markers);

// `previous_summary` is given whenever an earlier compaction row exists, even with an empty
// summary: the request then asks for an update instead of a new summary.
std::string build_summary_prompt(std::string_view transcript, const std::optional<std::string>& previous_summary);

std::string clamp_summary(std::string_view summary);

// The estimate compaction counts with, and the archive's own texts too: one token per four
// characters, rounded up; 0 for an empty text.
std::uint64_t estimate_compaction_text_tokens(std::string_view text);

}  // namespace qm::chat
