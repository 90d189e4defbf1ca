#pragma once
// The reasoning of one model answer, block by block, as its pieces stream in. Providers send
// reasoning as deltas, as whole blocks, or as deltas followed by the whole block with the same
// id (which carries the signature the provider wants back). Deltas build an open block; a whole
// block with the open block's id closes it in place; any other whole block stands on its own.
// Every reader of a streamed run (the loop that sends the answer back, the collected run, the
// chat's stream driver) merges through this one class, so they agree on what was said.

#include <optional>
#include <string>
#include <vector>

#include "agent-core/providers/types.h"

namespace qm::agent {

class ReasoningBlocks {
 public:
  // Appends a streamed piece; returns the piece, the text newly shown.
  const std::string& add_delta(const std::optional<std::string>& id, const std::string& piece);
  // Adds a whole block; returns the part of its readable text that the open block's deltas did
  // not already show (the whole text for a block of its own, nothing for encrypted reasoning).
  std::string add_whole(const providers::Reasoning& block);

  bool empty() const { return blocks_.empty(); }
  // The readable texts of every block, in order, joined without separators.
  std::string joined_text() const;
  // The blocks as the provider wants them back; the object is empty afterwards.
  std::vector<providers::Reasoning> take();

 private:
  std::vector<providers::Reasoning> blocks_;
  bool last_open_ = false;
};

}  // namespace qm::agent
