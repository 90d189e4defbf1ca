/*
 * Shrinks and repairs conversation history before it goes to a model. Two selectors mark tool
 * results to cut, returning one flag per entry and changing nothing themselves; they expect
 * entries ordered oldest first. Small helpers estimate tokens and shorten text, and
 * repair_interrupted_tool_calls rebuilds the turns as messages in which each assistant tool call
 * has an answer.
 */
#include "agent-core/providers/context_pruning.h"

#include <algorithm>

#include "agent-core/providers/text_util.h"

namespace qm::providers {

PruningPolicy default_pruning_policy() { return {{"skill", "ask_user"}, 40000, 20000, 50}; }

// Four characters count as one token, rounded up: 5 characters give (5 + 3) / 4 = 2, and empty
// text gives 0.
std::uint64_t estimate_tokens(std::string_view text) { return (count_chars(text) + 3) / 4; }

std::vector<bool> select_results_to_prune(const std::vector<ToolResultEntry>& entries, const PruningPolicy& policy) {
  std::vector<bool> selected(entries.size(), false);
  if (entries.size() < 2) return selected;
  // The newest results within the budget stay whole; the walk never counts the oldest.
  std::optional<std::size_t> boundary;
  std::uint64_t total = 0;
  // Stopping at 1 also keeps the unsigned index from wrapping below zero.
  for (std::size_t i = entries.size() - 1; i >= 1; --i) {
    total += entries[i].tokens;
    // The entry that reaches the budget is itself kept. With a budget of 100 and tokens 50, 60,
    // 30, 80, the sum is 80 at index 3 and 110 at index 2, so only entries 0 and 1 can be cut.
    if (total >= policy.keep_recent_tokens) {
      boundary = i;
      break;
    }
  }
  if (!boundary) return selected;
  std::vector<std::size_t> candidates;
  std::uint64_t saving = 0;
  for (std::size_t i = 0; i < *boundary; ++i) {
    const auto& e = entries[i];
    if (e.tokens < policy.min_result_tokens) continue;
    if (std::find(policy.protected_tools.begin(), policy.protected_tools.end(), e.tool_name) !=
        policy.protected_tools.end())
      continue;
    candidates.push_back(i);
    // The test keeps the unsigned subtraction from wrapping for very small results.
    saving += e.tokens >= 8 ? e.tokens - 8 : 0;
  }
  // All or nothing: a cut that saves little is not worth losing the results.
  if (saving < policy.min_savings_tokens) return selected;
  for (std::size_t i : candidates) selected[i] = true;
  return selected;
}

std::vector<bool> select_uneventful_results(const std::vector<ToolResultEntry>& entries, std::size_t spare_newest) {
  // Sparing at least as many as exist gives 0 instead of a wrapped difference; 5 entries with 2
  // spared leave the first 3 to test.
  std::size_t n = spare_newest >= entries.size() ? 0 : entries.size() - spare_newest;
  std::vector<bool> selected(entries.size(), false);
  for (std::size_t i = 0; i < n; ++i) selected[i] = entries[i].uneventful;
  return selected;
}

bool is_empty_web_search_result(std::string_view tool_name, std::string_view result_text) {
  // A count such as 10 does not match, as its first digit after the space is 1.
  return tool_name == "web_search" && result_text.find("**Results Found:** 0") != std::string_view::npos;
}

std::string format_truncation_note(std::uint64_t tokens) {
  return "[Output truncated - ~" + std::to_string(tokens) + " tokens]";
}

std::string truncate_single_line(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t cp = decode_utf8(text, i, len);
    if (is_unicode_whitespace(cp)) {
      // Whitespace is only remembered here and written before the next visible character, so
      // leading and trailing runs vanish and inner ones become one space.
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        joined.push_back(' ');
        ++chars;
        pending_space = false;
      }
      joined.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  if (chars <= max_chars) return joined;
  if (max_chars < 2) return "\u2026";
  // One character is reserved for the ellipsis: "abcdefg" with a limit of 5 becomes "abcd" plus
  // the ellipsis. The cut walks whole code points, so it never splits a UTF-8 sequence.
  std::size_t keep = max_chars - 1;
  std::size_t byte = 0;
  for (std::size_t n = 0; n < keep; ++n) {
    std::size_t len = 0;
    decode_utf8(joined, byte, len);
    byte += len;
  }
  return joined.substr(0, byte) + "\u2026";
}

namespace {

PrunableMessage message(std::string role, std::string text) {
  PrunableMessage m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

}  // namespace

std::vector<PrunableMessage> repair_interrupted_tool_calls(const std::vector<HistoryTurn>& turns) {
  std::vector<PrunableMessage> out;
  for (const HistoryTurn& turn : turns) {
    switch (turn.role) {
      case HistoryRole::System: out.push_back(message("system", turn.text)); break;
      case HistoryRole::User:
        out.push_back(message("user", turn.text));
        out.back().images = turn.images;
        break;
      case HistoryRole::Tool: out.push_back(message("tool", turn.text)); break;
      case HistoryRole::Assistant: {
        // With tool calls, this message carries only the text spoken before them; turn.text
        // follows after the results.
        out.push_back(message("assistant", turn.tool_calls.empty() ? turn.text : turn.pre_tool_text));
        out.back().reasoning = turn.reasoning;
        if (turn.tool_calls.empty()) break;
        for (const auto& c : turn.tool_calls) out.back().tool_calls.push_back({c.id, c.name, c.arguments, c.call_id});
        // Every call is answered right after the message that makes it, even when the
        // tool never finished.
        for (const auto& c : turn.tool_calls) {
          out.push_back(message("tool", c.result ? *c.result : std::string(kInterruptedToolResult)));
          out.back().tool_call_id = c.id;
          out.back().call_id = c.call_id;
        }
        // Blank closing text adds no message, so the turn then ends with its last tool result.
        if (!is_blank(turn.text)) out.push_back(message("assistant", turn.text));
        break;
      }
    }
  }
  return out;
}

}  // namespace qm::providers
