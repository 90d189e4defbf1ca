// The turn's tool ids: the conversation's tools join once each after the assistant's, and a
// model known not to use tools gets none.

#include <gtest/gtest.h>

#include "src/chat/turn/tool_ids.h"

namespace qm::chat {
namespace {

TEST(TurnToolIds, ConversationToolsJoinOnceAndTheToolUseRuleDecides) {
  struct Case {
    const char* label;
    std::optional<bool> supports_tool_use;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"tools supported", true, {"builtin-bash", "builtin-bash", "mcp-1", "builtin-ask-user", "Builtin-Ask-User"}},
      {"not in the catalogue", std::nullopt, {"builtin-bash", "builtin-bash", "mcp-1", "builtin-ask-user", "Builtin-Ask-User"}},
      {"no tool use", false, {}},
  };
  for (const auto& c : cases) {
    TurnTools tools;
    // The assistant's list is taken as it comes, repeats and all.
    tools.turn_tool_ids = {"builtin-bash", "builtin-bash", "mcp-1"};
    tools.skill_catalog.push_back({"notes", "/skills/notes/SKILL.md", std::nullopt});
    db::ConversationSettings settings;
    settings.enabled_mcp_server_ids = {"mcp-1", "builtin-ask-user", "Builtin-Ask-User", "builtin-ask-user"};
    add_conversation_tools_and_skills(settings, tools);
    apply_tool_use_rule(c.supports_tool_use, "m", tools);
    EXPECT_EQ(tools.turn_tool_ids, c.expected) << c.label;
    EXPECT_EQ(tools.skill_catalog.size(), c.expected.empty() ? 0u : 1u) << c.label;
    EXPECT_EQ(tools.has("builtin-ask-user"), !c.expected.empty()) << c.label;
  }
}

}  // namespace
}  // namespace qm::chat
