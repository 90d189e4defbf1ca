#include "agent-core/agent/reasoning_blocks.h"

#include <utility>

namespace qm::agent {
namespace {

// Encrypted and redacted reasoning carries nothing a reader could show.
std::string_view readable(const providers::Reasoning& block) {
  return block.encrypted ? std::string_view() : std::string_view(block.text);
}

}  // namespace

const std::string& ReasoningBlocks::add_delta(const std::optional<std::string>& id, const std::string& piece) {
  if (!last_open_ || blocks_.back().id != id) {
    blocks_.push_back(providers::Reasoning{id, "", std::nullopt, std::nullopt});
    last_open_ = true;
  }
  blocks_.back().text += piece;
  return piece;
}

std::string ReasoningBlocks::add_whole(const providers::Reasoning& block) {
  std::string fresh;
  if (last_open_ && blocks_.back().id == block.id) {
    // Only what the deltas did not carry is new; a whole block that does not continue them
    // replaces them without repeating what was shown.
    const std::string_view shown = blocks_.back().text;
    const std::string_view text = readable(block);
    if (text.starts_with(shown)) fresh = std::string(text.substr(shown.size()));
    blocks_.back() = block;
  } else {
    fresh = std::string(readable(block));
    blocks_.push_back(block);
  }
  last_open_ = false;
  return fresh;
}

std::string ReasoningBlocks::joined_text() const {
  std::string out;
  for (const auto& b : blocks_) out += readable(b);
  return out;
}

std::vector<providers::Reasoning> ReasoningBlocks::take() {
  last_open_ = false;
  return std::exchange(blocks_, {});
}

}  // namespace qm::agent
