#pragma once
// Whitespace-tolerant matching for the edit tool: when the model's old_string occurs nowhere
// exactly, find the one block of whole lines whose normalised form (indentation levels, runs
// of blanks, curly quotes and dashes) is close enough, or explain the closest candidate.
// Pure computation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::file_tools {

struct FuzzyCandidate {
  std::string text;          // the block's lines exactly as in the file, without the final line feed
  std::uint64_t start = 0;   // byte offset of its first line
  std::uint64_t line = 0;    // 1-based number of its first line
  double similarity = 0.0;
};

struct FuzzyOutcome {
  std::optional<FuzzyCandidate> match;    // accepted: the only window at or above the threshold
  std::optional<FuzzyCandidate> closest;  // the best window, whenever one was scored
  std::uint64_t high_confidence_count = 0;
};

FuzzyOutcome fuzzy_find(std::string_view content, std::string_view search, double threshold);

// The text the model reads when no match was accepted (every line ends with "\n").
std::string format_match_failure(std::string_view path, std::string_view search, const FuzzyOutcome& outcome,
                                 bool fuzzy_allowed, int threshold_percent);

// One line's comparable content: trimmed, quotes and dashes made ASCII, blank runs collapsed.
std::string normalize_line(std::string_view line);

}  // namespace qm::file_tools
