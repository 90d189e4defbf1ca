#pragma once
// Which tools and skills a chat turn offers the model: the assistant's tools and skills, the
// conversation's enabled tools and skills, and the rule that a model known not to use tools
// gets none of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/conversations/conversation_settings.h"
#include "src/db/sqlite/db.h"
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

// The assistant's tools (in the order stored) and skills. Read failures are logged and leave
// the list as it is. Skills are offered only from files found on this device; without skill
// folders every skill is skipped, and so are the tools it requires.
void add_assistant_tools_and_skills(db::Connection& conn, const std::string& assistant_id, TurnTools& tools);

// The conversation's enabled tools (each once) and skills.
// Without a connection the skills are not read.
void add_conversation_tools_and_skills(const db::ConversationSettings& settings, TurnTools& tools,
                                       db::Connection* conn = nullptr);

// A model the capability catalogue says does not use tools gets no tools and no skills; an
// unknown answer keeps both.
void apply_tool_use_rule(std::optional<bool> supports_tool_use, std::string_view model_id, TurnTools& tools);

}  // namespace qm::chat
