// A request written straight from its parts is the text of its message tree: every member in
// the tree's order, the progress token placed among the params' own members where the tree
// keeps it, and what the direct writer leaves (text that is not UTF-8, params with a "_meta"
// of their own) refused so that the tree is built instead.

#include <gtest/gtest.h>

#include <string>

#include "agent-core/mcp/transport.h"

namespace qm::mcp::detail {
namespace {

TEST(McpRequestText, IsTheDumpOfTheRequestMessage) {
  struct Case {
    Json params;
    bool progress;
  };
  const Case cases[] = {
      {Json{{"name", "echo"}, {"arguments", {{"message", "round trip"}}}}, true},
      {Json{{"name", "echo"}, {"arguments", {{"message", "round trip"}}}}, false},
      {Json(), false},
      {Json(), true},
      {Json::object(), true},
      {Json::array({1, 2}), true},  // no object: replaced by one that carries the token
      {Json::array({1, 2}), false},
      // Keys before and after "_meta" in byte order: capitals and "_" sort before it.
      {Json{{"A", 1}, {"Z_", 2}, {"_", 3}, {"_meta2", 4}, {"a", {{"x", nullptr}}}, {"~", "t\n\"q\""}}, true},
      {Json{{"uri", "file:///caf\xc3\xa9"}, {"n", -7}, {"f", 0.5}, {"b", false}}, true},
  };
  for (const auto& method : {std::string("tools/call"), std::string("say \"hi\"\n")}) {
    for (const Case& c : cases) {
      std::string text = "kept:";
      ASSERT_TRUE(write_request_text(text, 42, method, c.params, c.progress)) << c.params.dump();
      EXPECT_EQ(text, "kept:" + request_message(42, method, c.params, c.progress).dump()) << c.params.dump();
    }
  }
}

TEST(McpRequestText, LeavesWhatTheTreeMustWrite) {
  struct Case {
    std::string method;
    Json params;
    bool progress;
  };
  const Case cases[] = {
      {"tools/call", Json{{"_meta", {{"trace", "x"}}}, {"name", "echo"}}, true},
      {"tools/call", Json{{"name", "caf\xc3"}}, true},
      {"tools/call", Json{{"bad\xff", 1}}, false},
      {"m\xff", Json(), false},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_FALSE(write_request_text(text, 1, c.method, c.params, c.progress))
        << c.params.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace qm::mcp::detail
