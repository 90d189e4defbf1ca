#pragma once
// Splits reasoning that a model wrote into its answer between think, thinking or reasoning
// tags from the answer proper.

#include <optional>
#include <string>
#include <string_view>

namespace qm::providers {

struct ThinkingExtraction {
  std::string answer;
  std::optional<std::string> reasoning;
  bool unclosed_tag = false;
};

ThinkingExtraction extract_thinking_blocks(std::string_view text);

// The same, taking the text over: a long answer is cut in place and moved into `answer`,
// never copied whole.
ThinkingExtraction extract_thinking_blocks_in_place(std::string text);

}  // namespace qm::providers
