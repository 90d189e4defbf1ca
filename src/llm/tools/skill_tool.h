#pragma once
// The `skill` tool: loads the full instructions of one of the skills the turn offers.

#include <optional>
#include <string>

#include "agent-core/agent/tool.h"

namespace qm::llm {

struct AgentConfig;

// One skill of the turn's catalogue.
struct SkillRecord {
  std::string name;
  std::string path;  // the skill's "SKILL.md" on this device
  std::optional<std::string> description;
};

inline constexpr std::size_t kSkillInstructionsLimit = 100'000;  // characters

// The tool when the configuration carries a skill catalogue, else nothing.
agent::ToolHandle build_skill_tool(const AgentConfig& config);

}  // namespace qm::llm
