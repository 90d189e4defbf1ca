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

}  // namespace qm::providers
