#pragma once
// The tools and skills one chat turn offers the model, as its set-up gathers them: the ordered
// tool ids and the skill catalogue.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/skills/roots.h"

namespace qm::chat {

// One skill offered to the model.
struct SkillCatalogEntry {
  std::string name;
  std::string path;  // the skill's SKILL.md on this device
  std::optional<std::string> description;
};

// The turn's ordered, duplicate-free tool ids (built-in tool ids and MCP server ids alike) and
// its skill catalogue.
struct TurnTools {
  std::vector<std::string> turn_tool_ids;
  std::vector<SkillCatalogEntry> skill_catalog;
  // The skill folders of this device, resolved when the turn's first skill is added (a turn
  // without skills never looks for them); without them every skill is skipped.
  std::optional<skills::SkillRoots> skill_roots;
  bool skill_roots_resolved = false;

  bool has(std::string_view id) const;
  // Appends `id` unless the list holds it already; true when it was added.
  bool add(const std::string& id);
};

}  // namespace qm::chat
