// The pieces of the turn's MCP step that the interface and the permission gate read: which
// tool ids may be servers, the gate's view of a tool's declarations, and the progress payload.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/chat/turn/mcp_step.h"

namespace qm::mcp_turn_step_test {
namespace {

using nlohmann::json;

TEST(McpTurnStep, EveryIdButTheBuiltInToolsMayBeAServer) {
  EXPECT_EQ(chat::turn_mcp_server_ids({"builtin-web-search", "builtin-web-fetch", "builtin-bash", "builtin-kill-shell",
                                       "builtin-read", "builtin-edit", "builtin-write", "builtin-grep", "builtin-glob"}),
            std::vector<std::string>{});
  EXPECT_EQ(chat::turn_mcp_server_ids({"srv-2", "builtin-bash", "builtin-ask-user", "srv-1"}),
            (std::vector<std::string>{"srv-2", "builtin-ask-user", "srv-1"}));
}

TEST(McpTurnStep, ToolDeclarationsAsTheGateSeesThem) {
  struct Case {
    json annotations;  // null: the tool has none
    std::optional<permission::McpToolHints> hints;
  } cases[] = {
      {json(), std::nullopt},
      {json::array({true}), std::nullopt},
      {json{{"readOnlyHint", true}}, permission::McpToolHints{true, false, true}},
      {json{{"readOnlyHint", true}, {"destructiveHint", false}}, permission::McpToolHints{true, false, true}},
      {json{{"readOnlyHint", true}, {"destructiveHint", true}}, permission::McpToolHints{true, true, true}},
      {json{{"destructiveHint", true}}, permission::McpToolHints{false, true, true}},
      {json{{"readOnlyHint", false}, {"destructiveHint", false}}, std::nullopt},
      {json{{"readOnlyHint", "true"}}, std::nullopt},
  };
  for (const auto& k : cases) {
    mcp::McpTool tool;
    tool.name = "t";
    tool.raw = {{"name", "t"}};
    if (!k.annotations.is_null()) tool.raw["annotations"] = k.annotations;
    EXPECT_EQ(chat::tool_hints(tool, true), k.hints) << k.annotations.dump();
  }
  mcp::McpTool read_only;
  read_only.raw = {{"annotations", {{"readOnlyHint", true}}}};
  EXPECT_EQ(chat::tool_hints(read_only, false), (permission::McpToolHints{true, false, false}));
}

TEST(McpTurnStep, ProgressPayload) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(chat::progress_payload("c1", "My Server (2)", "slow", json{{"progress", 3}, {"total", 10}, {"message", "m"},
                                                                       {"progressToken", 7}}),
            json::parse(R"j({"conversation_id":"c1","message":"m","progress":3.0,"server_name":"My Server (2)",)j"
                        R"j("tool_name":"mcp__My-Server--2__slow","total":10.0})j"));
  EXPECT_EQ(chat::progress_payload("c1", "s", "t", json{{"progress", inf}, {"total", "10"}, {"message", 5}}),
            json::parse(R"({"conversation_id":"c1","message":null,"progress":null,"server_name":"s",)"
                        R"("tool_name":"mcp__s__t","total":null})"));
}

}  // namespace
}  // namespace qm::mcp_turn_step_test
