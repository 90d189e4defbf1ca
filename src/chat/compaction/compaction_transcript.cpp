/*
 * Turns transcript entries into the text that is summarized or archived, and builds the summary
 * request around it. Entries pass through prepare_entries, which trims them and shortens long tool
 * texts, then through render_transcript, which labels and joins them; build_summary_prompt wraps
 * the result, and clamp_summary bounds what the model returns. Nothing here keeps state between
 * calls. Limits count characters while string views are cut by bytes, so each cut position is
 * first converted to a byte offset.
 */
#include "src/chat/compaction/compaction_transcript.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "agent-core/providers/text_util.h"

namespace qm::chat {

using providers::count_chars;
using providers::trim_unicode;

const std::string_view SUMMARY_SYSTEM_PROMPT =
    "You are a summarization engine. You read a conversation transcript and output exactly one structured "
    "handoff summary for another LLM to resume the task. You never output anything besides the structured "
    "summary.";

// The wording "above" relies on build_summary_prompt placing the conversation before these
// instructions.
const std::string_view SUMMARY_NEW_INSTRUCTIONS =
    "Summarize the conversation above into a structured handoff summary for another LLM to resume the task.\n"
    "\n"
    "IMPORTANT: If the conversation ends with an unanswered question or a request awaiting user response, you "
    "MUST preserve that exact question/request.\n"
    "\n"
    "Use this format (sections can be omitted if not applicable):\n"
    "\n"
    "## Goal\n"
    "[User goals; list multiple if session covers different tasks.]\n"
    "\n"
    "## Constraints & Preferences\n"
    "- [Constraints or requirements mentioned]\n"
    "\n"
    "## Progress\n"
    "\n"
    "### Done\n"
    "- [x] [Completed tasks/changes]\n"
    "\n"
    "### In Progress\n"
    "- [ ] [Current work]\n"
    "\n"
    "### Blocked\n"
    "- [Issues preventing progress]\n"
    "\n"
    "## Key Decisions\n"
    "- **[Decision]**: [Brief rationale]\n"
    "\n"
    "## Next Steps\n"
    "1. [Ordered list of next actions]\n"
    "\n"
    "## Critical Context\n"
    "- [Important data, pending questions, references]\n"
    "\n"
    "## Additional Notes\n"
    "[Anything else important not covered above]\n"
    "\n"
    "Output only the structured summary. Keep sections concise. Preserve exact file paths, function names, "
    "error messages, and relevant tool outputs or command results.";

// The tag named here must match the one that build_summary_prompt writes around the earlier
// summary.
const std::string_view SUMMARY_UPDATE_INSTRUCTIONS =
    "Update the existing handoff summary in <previous-summary> from the new messages above, for another LLM to "
    "resume.\n"
    "\n"
    "MUST:\n"
    "- preserve all previous-summary information; add new progress, decisions, context.\n"
    "- Progress: move completed \"In Progress\" items to \"Done\".\n"
    "- update \"Next Steps\" for completed work.\n"
    "- preserve exact file paths, function names, error messages.\n"
    "- MAY remove irrelevant content.\n"
    "- If the new messages end with an unanswered user question/request: add it to Critical Context; replace "
    "any previous pending question if answered.\n"
    "- output only the structured summary; keep sections concise.\n"
    "- include mentioned repository state changes if any.";

namespace {

// Byte offset of the character at `index` (the end when the text is shorter).
std::size_t offset_of_char(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) {
    std::size_t len = 1;
    providers::decode_utf8(text, pos, len);
    // Advancing by at least one byte guarantees that the loop ends, whatever length the decoder
    // reports.
    pos += std::max<std::size_t>(len, 1);
  }
  // Keeps the offset valid for substr if the last step went past the end.
  return std::min(pos, text.size());
}

std::size_t saturating_floor(double v) {
  // Zero, negative and NaN values all give 0.
  if (!(v > 0)) return 0;
  if (v >= 1.8e19) return SIZE_MAX;
  return static_cast<std::size_t>(std::floor(v));
}

}  // namespace

// With 5000 characters, a limit of 2000 and a ratio of 0.6, the head keeps 1200 characters, the
// tail 800, and the marker reports 3000 elided. The marker comes on top of the limit, so the
// result is somewhat longer than `max_chars`.
std::string elide_middle(std::string_view text, std::size_t max_chars, double head_ratio) {
  const std::size_t c = count_chars(text);
  if (c <= max_chars) return std::string(text);
  // A NaN ratio counts as 0, which gives the whole allowance to the tail; std::clamp alone would
  // pass NaN through.
  const double ratio = std::clamp(std::isnan(head_ratio) ? 0.0 : head_ratio, 0.0, 1.0);
  const std::size_t h = std::min(saturating_floor(ratio * static_cast<double>(max_chars)), c);
  // The tail takes whatever the rounded-down head leaves, so together they use the limit exactly.
  const std::size_t t = std::min(max_chars > h ? max_chars - h : 0, c - h);
  const std::size_t e = c - h - t;
  const std::size_t head_end = offset_of_char(text, h);
  const std::size_t tail_begin = offset_of_char(text, c - t);
  return fmt::format("{}[... {} chars elided ...]{}", text.substr(0, head_end), e, text.substr(tail_begin));
}

std::vector<PreparedEntry> prepare_entries(std::span<const CompactionEntry> entries, const ElisionLimits& limits) {
  std::vector<PreparedEntry> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    PreparedEntry p;
    p.kind = entry.kind;
    // Trimmed before the length is measured, so surrounding whitespace uses up none of the
    // allowance.
    const std::string_view trimmed = trim_unicode(entry.text);
    switch (entry.kind) {
      case CompactionEntryKind::UserText:
      case CompactionEntryKind::AssistantText:
        p.text = std::string(trimmed);
        break;
      case CompactionEntryKind::ToolInput:
        // A missing tool name becomes empty and is rendered as "Tool call (): ".
        p.tool_name = entry.tool_name.value_or("");
        p.text = elide_middle(trimmed, limits.tool_input_max_chars, limits.head_ratio);
        break;
      case CompactionEntryKind::ToolOutput:
        p.tool_name = entry.tool_name.value_or("");
        // The user's own answers are kept whole: they are decisions, not bulk.
        p.text = p.tool_name == "ask_user" ? std::string(trimmed)
                                            : elide_middle(trimmed, limits.tool_result_max_chars, limits.head_ratio);
        break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string render_transcript(std::span<const PreparedEntry> entries, bool markers) {
  std::string out;
  for (const auto& e : entries) {
    switch (e.kind) {
      case CompactionEntryKind::UserText:
        out += "User: ";
        out += e.text;
        break;
      case CompactionEntryKind::AssistantText:
        out += "Assistant: ";
        out += e.text;
        break;
      case CompactionEntryKind::ToolInput:
      case CompactionEntryKind::ToolOutput: {
        const bool input = e.kind == CompactionEntryKind::ToolInput;
        // Answers to ask_user stay outside the tool markers, so they are drawn like ordinary text;
        // the ask_user call itself is still marked.
        const bool marked = markers && (input || e.tool_name != "ask_user");
        if (marked) out += kToolBlockOpen;
        out += input ? "Tool call (" : "Tool result (";
        out += e.tool_name;
        out += "): ";
        out += e.text;
        if (marked) out += kToolBlockClose;
        break;
      }
    }
    // Every entry ends in a blank line, the last one included; build_summary_prompt trims that one
    // away.
    out += "\n\n";
  }
  return out;
}

std::string build_summary_prompt(std::string_view transcript, const std::optional<std::string>& previous_summary) {
  std::string out;
  // The presence of a value decides, not its content, and the same test picks the instructions at
  // the end, so the tag and the text that refers to it appear together.
  if (previous_summary) {
    out += "<previous-summary>\n";
    out += trim_unicode(*previous_summary);
    out += "\n</previous-summary>\n\n";
  }
  out += "<conversation>\n";
  out += trim_unicode(transcript);
  out += "\n</conversation>\n\n";
  out += previous_summary ? SUMMARY_UPDATE_INSTRUCTIONS : SUMMARY_NEW_INSTRUCTIONS;
  return out;
}

std::string clamp_summary(std::string_view summary) {
  if (count_chars(summary) <= kSummaryMaxChars) return std::string(summary);
  // Cutting at a character's offset keeps a multi-byte character whole: 65536 characters of two
  // bytes each are cut at byte 131072.
  return std::string(summary.substr(0, offset_of_char(summary, kSummaryMaxChars))) + "\n[summary clamped]";
}

std::uint64_t estimate_compaction_text_tokens(std::string_view text) {
  // Adding 3 before the integer division rounds up: 4 characters give 1 token and 5 give 2.
  return (providers::count_chars(text) + 3) / 4;
}

}  // namespace qm::chat
