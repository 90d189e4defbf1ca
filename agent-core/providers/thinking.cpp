/*
 * Separates tagged reasoning from an answer in two passes over one string: closed blocks are
 * collected and then cut out, after which a tag still open takes everything behind it. Collected
 * pieces are copied before each cut, because the matches point into the string being changed. What
 * remains, trimmed, is the answer.
 */
#include "agent-core/providers/thinking.h"

#include <re2/re2.h>

#include <array>
#include <memory>
#include <vector>

#include "agent-core/providers/text_util.h"

namespace qm::providers {
namespace {

// The patterns include the angle brackets, so think does not match a thinking tag. Among closed
// blocks this order, not the position in the text, decides which reasoning comes first.
constexpr std::array<std::string_view, 3> kTags = {"think", "thinking", "reasoning"};

struct Patterns {
  std::vector<std::unique_ptr<RE2>> blocks;
  std::vector<std::unique_ptr<RE2>> opens;
};

// Built once per process on first use, then shared read-only by every thread.
const Patterns& patterns() {
  static const Patterns built = [] {
    Patterns p;
    for (std::string_view tag : kTags) {
      std::string t(tag);
      // The lazy group stops at the nearest closing tag, so two blocks in a row stay two pieces.
      p.blocks.push_back(std::make_unique<RE2>("(?is)<" + t + ">(.*?)</" + t + ">"));
      p.opens.push_back(std::make_unique<RE2>("(?i)<" + t + ">"));
    }
    return p;
  }();
  return built;
}

}  // namespace

ThinkingExtraction extract_thinking_blocks(std::string_view text) {
  return extract_thinking_blocks_in_place(std::string(text));
}

ThinkingExtraction extract_thinking_blocks_in_place(std::string working) {
  const Patterns& p = patterns();
  std::vector<std::string> parts;

  // Contents come from the input itself, so a block nested in another tag's block counts for
  // both tags: every tag's blocks are found before any is removed.
  for (const auto& block : p.blocks) {
    re2::StringPiece input(working.data(), working.size());
    re2::StringPiece group;
    while (RE2::FindAndConsume(&input, *block, &group)) {
      std::string_view inner = trim_unicode(std::string_view(group.data(), group.size()));
      if (!inner.empty()) parts.emplace_back(inner);
    }
  }
  for (const auto& block : p.blocks) RE2::GlobalReplace(&working, *block, "");

  ThinkingExtraction result;
  // With "a", an open think tag and "b" left, the answer becomes "a" and the reasoning "b". The
  // next tag then searches only the shortened text.
  for (const auto& open : p.opens) {
    re2::StringPiece input(working);
    re2::StringPiece match;
    if (!open->Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) continue;
    std::size_t at = static_cast<std::size_t>(match.data() - working.data());
    std::string_view tail = trim_unicode(std::string_view(working).substr(at + match.size()));
    if (!tail.empty()) parts.emplace_back(tail);
    working.resize(at);
    result.unclosed_tag = true;
  }

  std::string_view kept = trim_unicode(working);
  // Cutting the tail first keeps this offset valid for the erase.
  const std::size_t front = static_cast<std::size_t>(kept.data() - working.data());
  working.resize(front + kept.size());
  working.erase(0, front);
  result.answer = std::move(working);
  if (!parts.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += "\n\n";
      joined += parts[i];
    }
    result.reasoning = std::move(joined);
  }
  return result;
}

}  // namespace qm::providers
