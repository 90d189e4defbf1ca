// The chunk handler on its own: what each chunk records and emits, the shown names of tool
// calls, and which images count as repeats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/turn/chunks.h"

namespace qm::chat {
namespace {

using nlohmann::json;

// Feeds hand-made chunks to a ChunkHandler and checks the two things they leave behind: the state
// in the accumulators and the emitted events, whose payloads are parsed back into JSON. Text,
// reasoning and tool calls draw their display orders from one sequence, so several tests check
// which number a chunk took. The last tests need no handler and cover how tool calls and servers
// are named.
struct Harness {
  TurnAccumulators acc;
  McpToolServers servers;
  rt::CancellationToken cancel;
  std::vector<std::pair<std::string, json>> events;
  // Declared last because members are initialised in declaration order and the handler is built
  // from those above. The callback captures this, so a Harness must not be copied or moved: the
  // callback would still write to the old object's events.
  ChunkHandler handler{[this](std::string_view n, std::string p) { events.emplace_back(std::string(n), json::parse(p)); },
                       "conv", cancel, acc, servers};
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
};

TEST(ChunkHandler, TextBeforeReasoningClosesIntoABlockAndReservesTheNextOrder) {
  Harness h;
  EXPECT_TRUE(h.handler("Hello", llm::AnswerText{}));
  EXPECT_TRUE(h.handler("hmm", llm::ReasoningText{}));
  EXPECT_TRUE(h.handler(" more", llm::ReasoningText{}));
  // Two reasoning chunks arrive, but reasoning-started comes once, before the first of them.
  EXPECT_EQ(h.names(), (std::vector<std::string>{"chat-stream", "reasoning-started", "chat-stream-reasoning",
                                                 "chat-stream-reasoning"}));
  ASSERT_EQ(h.acc.text_blocks.size(), 1u);
  EXPECT_EQ(h.acc.text_blocks[0].display_order, 0);
  EXPECT_EQ(h.acc.text_of(h.acc.text_blocks[0]), "Hello");
  // "Hello" closed as order 0 when reasoning began, so the reasoning segment holds 1.
  EXPECT_EQ(h.acc.reasoning_segment_order, 1);
  EXPECT_EQ(h.acc.reasoning_segment, "hmm more");
  EXPECT_EQ(h.acc.reasoning_text(), "hmm more");
}

TEST(ChunkHandler, BlankTextStaysOpenAndAFirstToolCallTakesOrderZero) {
  Harness h;
  h.handler(" \n", llm::AnswerText{});
  h.handler("", llm::ToolCallStarted{"c1", "read", providers::Json::object(), std::nullopt});
  // Whitespace alone is neither closed into a block nor given an order. It stays in the open
  // segment, and the call takes 0.
  EXPECT_TRUE(h.acc.text_blocks.empty());
  EXPECT_EQ(h.acc.text_segment(), " \n");
  EXPECT_EQ(h.acc.tool_calls.at("c1").display_order, 0);
}

TEST(ChunkHandler, ResultsAttachOnlyToStartedCallsAndTheLatestCallOfAnId) {
  Harness h;
  h.handler("", llm::ToolCallCompleted{"ghost", "out"});
  EXPECT_TRUE(h.events.empty());
  h.handler("", llm::ToolCallStarted{"c1", "grep", providers::Json::parse(R"({"a":1})"), std::nullopt});
  h.handler("", llm::ToolCallStarted{"c1", "glob", providers::Json::parse(R"({"b":2})"), "item_7"});
  h.handler("", llm::ToolCallCompleted{"c1", "found"});
  // This refers into the events vector, so the handler must not run again while it is in use: a
  // new event could reallocate the storage.
  const auto& done = h.events.back();
  EXPECT_EQ(done.first, "tool-call-completed");
  EXPECT_EQ(done.second, (json{{"conversation_id", "conv"},
                               {"tool_call_id", "c1"},
                               {"tool_name", "glob"},
                               {"tool_input", R"({"b":2})"},
                               {"tool_output", "found"}}));
  // The first start of c1 took order 0. The second replaced the record under the same id and took
  // 1, so the result is reported for glob with its input.
  EXPECT_EQ(h.acc.tool_calls.at("c1").display_order, 1);
  EXPECT_EQ(h.acc.tool_calls.at("c1").call_id, "item_7");
}

TEST(ChunkHandler, CancelledTurnChangesAndEmitsNothing) {
  Harness h;
  h.cancel.cancel();
  // The handler returns false here, where the chunks of a running turn gave true.
  EXPECT_FALSE(h.handler("x", llm::AnswerText{}));
  EXPECT_TRUE(h.events.empty());
  EXPECT_TRUE(h.acc.reply_text.empty());
}

TEST(ChunkHandler, ImagesAreRepeatsOnlyWhenTheyAreTheSamePicture) {
  Harness h;
  const std::string a = "data:image/png;base64,AAAA";
  const std::string b = "data:image/png;base64,BBBB";  // same length, other picture
  h.handler(a, llm::ImageReady{a});
  h.handler(b, llm::ImageReady{b});
  // The picture just before this one is b, so a check against the latest image alone would let the
  // repeat through.
  h.handler(a, llm::ImageReady{a});
  EXPECT_EQ(h.acc.generated_images, (std::vector<std::string>{a, b}));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"chat-stream-image", "chat-stream-image"}));
}

TEST(ToolCallNames, DescribeAndDisplay) {
  const McpToolServers servers = {{"search_docs", "Docs Server"}, {"read", "Files"}, {"Files/read", "Files"}};
  using providers::Json;
  struct Case {
    std::string name;
    Json args;
    std::string label;
    std::string shown;
    std::string input;
  };
  // For mcp_tool_use, server and tool come from the arguments, and missing inner arguments show as
  // {}. Arguments that are no object give the server "unknown" and keep the wrapper's name as the
  // tool. A slash alone makes no MCP call: web/fetch stays as it is. One raw string needs the
  // delimiter j because its text contains )", which would otherwise end it.
  const std::vector<Case> cases = {
      {"mcp_tool_use", Json::parse(R"({"server":"Files","tool":"read","arguments":{"path":"/a"}})"), "Files/read",
       "mcp__Files__read", R"({"path":"/a"})"},
      {"mcp_tool_use", Json::parse(R"j({"server":"My Server (version 2)","tool":"t"})j"), "My Server (version 2)/t",
       "mcp__My-Server--version-2__t", "{}"},
      {"mcp_tool_use", Json::parse(R"([1,2])"), "unknown/mcp_tool_use", "mcp__unknown__mcp_tool_use", "{}"},
      // Arguments a provider sent as text that is no JSON arrive as a string.
      {"mcp_tool_use", Json("not json"), "unknown/mcp_tool_use", "mcp__unknown__mcp_tool_use", "{}"},
      {"grep", Json("not json"), "grep", "grep", R"("not json")"},
      // Arguments that cannot be written as JSON text are an empty object, also for the server.
      {"mcp_tool_use", Json{{"server", "Files"}, {"tool", "\xff"}}, "unknown/mcp_tool_use",
       "mcp__unknown__mcp_tool_use", "{}"},
      {"read", Json{{"path", "a\xff"}}, "read", "read", "{}"},
      // Members are shown in the model's order, also inside an MCP call's arguments.
      {"mcp_tool_use", Json::parse(R"({"server":"Files","tool":"read","arguments":{"z":1,"a":2}})"), "Files/read",
       "mcp__Files__read", R"({"z":1,"a":2})"},
      {"search_docs", Json::parse(R"({"q":"x","a":1})"), "search_docs", "mcp__Docs-Server__search_docs",
       R"({"q":"x","a":1})"},
      // Built-in tools keep their own names, even when an MCP server offers a tool so named.
      {"read", Json::parse(R"({"p":1})"), "read", "read", R"({"p":1})"},
      {"web/fetch", Json::object(), "web/fetch", "web/fetch", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.input);
    auto view = describe_tool_call(c.name, c.args, servers);
    EXPECT_EQ(view.label, c.label);
    EXPECT_EQ(view.display_name, c.shown);
    EXPECT_EQ(view.input, c.input);
    // The record is built from the view's label, not the name the model called, so display_name_of
    // must reach the same shown name from what is stored.
    ToolCallRecord record{view.label, view.input, std::nullopt, 0, std::nullopt, view.mcp_server};
    EXPECT_EQ(display_name_of(record, servers), c.shown) << "the stored name matches the shown one";
  }
}

TEST(ToolCallNames, SanitizeServerName) {
  // Other characters become hyphens, runs are not merged, and hyphens at either end are dropped.
  // In "My Server (version 2)" the space and the opening bracket give two hyphens, while the
  // closing bracket's is trimmed. Non-ASCII letters are replaced too, which leaves only "n" of
  // "ünï", and a name may end up empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Server (version 2)", "My-Server--version-2"}, {"--a--", "a"}, {"ünï", "n"}, {"", ""}, {"!!", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_server_name(in), out) << in;
}

}  // namespace
}  // namespace qm::chat
