// The built-in tool table: each tool id switches on exactly its own tool, only when tools are
// allowed, and every row names a tool the agent assembly registers.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "src/chat/turn/builtin_tools.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

// The tools a configuration switches on, by the names the model calls them; ask_user counts
// only with the handler it puts its questions through.
std::set<std::string> switched_on(const llm::AgentConfig& c) {
  std::set<std::string> out(c.enabled_tools.begin(), c.enabled_tools.end());
  EXPECT_EQ(c.tool_enabled("ask_user"), c.ask_user_handler != nullptr);
  return out;
}

struct BuiltinToolsTable : ::testing::Test {
  qm::test::TempFolder data;
  qm::test::TempFolder work;
  qm::test::EnvGuard xdg{"XDG_DATA_HOME", data.str()};
  db::ConversationSettings settings;

  std::set<std::string> apply(std::vector<std::string> ids, bool allowed = true) {
    settings.working_directory = work.str();
    TurnToolInputs in;
    in.conversation_id = "conv_1";
    in.user_message_id = "msg-1";
    in.settings = &settings;
    in.turn_tool_ids = std::move(ids);
    in.tools_allowed = allowed;
    llm::AgentConfig config;
    apply_builtin_tools(in, config);
    EXPECT_EQ(config.project_root, work.path()) << "the project root is set up in every turn";
    return switched_on(config);
  }
};

TEST_F(BuiltinToolsTable, EachIdSwitchesOnItsOwnToolOnly) {
  struct Case {
    std::vector<std::string> ids;
    std::set<std::string> on;
  };
  const Case cases[] = {
      {{"builtin-web-search"}, {"web_search"}},
      {{"builtin-web-fetch"}, {"web_fetch"}},
      {{"builtin-bash"}, {"bash"}},
      {{"builtin-kill-shell"}, {}},  // nothing to stop without the shell
      {{"builtin-kill-shell", "builtin-bash"}, {"bash", "kill_shell"}},
      {{"builtin-ask-user"}, {}},  // no broker in a bare state
      {{"builtin-read"}, {"read"}},
      {{"builtin-edit"}, {"edit"}},
      {{"builtin-write"}, {"write"}},
      {{"builtin-grep"}, {"grep"}},
      {{"builtin-glob"}, {"glob"}},
      {{"bash", "grep", "Builtin-Grep", "mcp-1"}, {}},  // tool names and other ids switch nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(c.ids), c.on) << ::testing::PrintToString(c.ids);
  }
}

TEST_F(BuiltinToolsTable, TheToolUseRuleSwitchesEveryRowOff) {
  std::vector<std::string> every;
  for (const auto& row : builtin_tools()) every.emplace_back(row.id);
  EXPECT_EQ(apply(every, false), std::set<std::string>{});
  EXPECT_EQ(apply(every, true).size(), builtin_tools().size() - 1) << "every tool but ask_user (no broker)";
}

TEST(BuiltinTools, EveryRowNamesARegisteredToolOnce) {
  std::set<std::string_view> ids, names;
  for (const auto& row : builtin_tools()) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_TRUE(names.insert(row.tool_name).second) << row.tool_name;
    EXPECT_TRUE(llm::is_registered_tool(row.tool_name)) << row.tool_name << " is not a tool the agent assembly registers";
    EXPECT_EQ(find_builtin_tool(row.tool_name), &row);
  }
  EXPECT_EQ(find_builtin_tool("mcp_tool_use"), nullptr);
}

}  // namespace
}  // namespace qm::chat
