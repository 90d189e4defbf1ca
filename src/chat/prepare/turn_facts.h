#pragma once
// A turn's facts, read once by its preparation: the conversation's settings, the tools and skills
// the turn offers and the model's capabilities, and what the preparation's own steps take of
// the tools (how attachments and search results are given).

#include <optional>
#include <string>

#include "agent-core/providers/model_choice.h"
#include "src/chat/turn/facts.h"
#include "src/state/app_state.h"

namespace qm::chat {

// The facts of a turn of `conversation_id` on `model`: the assistant's tools and skills (none
// with tools off), the conversation's settings and its tools and skills, and the rule that a
// model known not to use tools gets none. Read failures are logged or give defaults; never throws.
TurnFacts read_turn_facts(const state::AppState& st, const std::string& conversation_id,
                          const std::optional<std::string>& assistant_id, const providers::ModelChoice& model,
                          bool tools_disabled);

// Which of the tools that change how attachments and search results are given the turn
// offers, from its tool ids.
struct TurnToolUse {
  bool read_tool_available = false;  // "builtin-read"
  bool uses_bash = false;            // "builtin-bash"
  bool model_can_fetch = false;      // "builtin-web-fetch" or "builtin-web-search"
};
TurnToolUse turn_tool_use(const TurnTools& tools);

}  // namespace qm::chat
