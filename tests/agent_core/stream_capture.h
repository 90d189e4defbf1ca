/*
 * Pulls items until the stream gives none and sorts them by type into one record, which tests
 * compare after the fact. Text and reasoning deltas are joined, while whole items are kept one by
 * one. An error is recorded like an item and reading goes on, so what follows it is captured too.
 */
#pragma once
// Reads a completion stream to its end and keeps what a caller would see, in order.

#include <string>
#include <vector>

#include "agent-core/providers/completion_model.h"

namespace qm::providers::testing {

struct Captured {
  std::string text;
  std::string reasoning_deltas;
  std::vector<Reasoning> reasoning_items;
  std::vector<ToolCall> calls;
  std::vector<CompletionError> errors;
  std::vector<FinalItem> finals;
  // Adjacent deltas of one kind share an entry: text, text, reasoning, text gives "text",
  // "reasoning", "text", while text_pieces counts 3.
  std::vector<std::string> order;  // "text", "reasoning", "call", "error", "final" as they came
  std::size_t text_pieces = 0;
};

inline Captured drain(CompletionStream& stream) {
  Captured c;
  while (auto item = stream.next()) {
    if (!*item) {
      c.errors.push_back(item->error());
      c.order.push_back("error");
      continue;
    }
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, TextDelta>) {
            c.text += v.text;
            ++c.text_pieces;
            if (c.order.empty() || c.order.back() != "text") c.order.push_back("text");
          } else if constexpr (std::is_same_v<T, ReasoningDelta>) {
            c.reasoning_deltas += v.text;
            if (c.order.empty() || c.order.back() != "reasoning") c.order.push_back("reasoning");
          } else if constexpr (std::is_same_v<T, ReasoningItem>) {
            // A whole reasoning item leaves no entry in the order list, so it also does not split
            // a run of text.
            c.reasoning_items.push_back(v.reasoning);
          } else if constexpr (std::is_same_v<T, ToolCallItem>) {
            c.calls.push_back(v.call);
            c.order.push_back("call");
          } else if constexpr (std::is_same_v<T, FinalItem>) {
            c.finals.push_back(v);
            c.order.push_back("final");
          }
        },
        **item);
  }
  return c;
}

}  // namespace qm::providers::testing
