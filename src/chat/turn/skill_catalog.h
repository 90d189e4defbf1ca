#pragma once
// The skills a chat turn offers: each enabled, model-invocable skill whose "SKILL.md" is on
// this device enters the catalogue, and the tools it requires are switched on.

#include <optional>
#include <string>
#include <vector>

#include "src/chat/turn/turn_tools.h"
#include "src/db/sqlite/db.h"
#include "src/skills/roots.h"

namespace qm::llm { struct AgentConfig; }

namespace qm::chat {

// The skill folders of this device at the start of a turn; none when they cannot be resolved.
std::optional<skills::SkillRoots> resolve_turn_skill_roots();

// The assistant's skills, in link order: each entry added without a duplicate test.
void add_assistant_skills(db::Connection& conn, const std::vector<std::string>& skill_ids, TurnTools& tools);
// The conversation's skills: an entry whose path is in the catalogue already is not added
// again, but its required tools still are.
void add_conversation_skills(db::Connection& conn, const std::vector<std::string>& skill_ids, TurnTools& tools);

// Hands the catalogue to the agent (which then carries the `skill` tool); an empty catalogue
// hands nothing.
void hand_over_skill_catalog(const TurnTools& tools, llm::AgentConfig& config);

}  // namespace qm::chat
