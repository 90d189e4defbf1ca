// The page walk behind every listing, against the scripted fake: the item, cursor and page
// limits in the order they are checked, failures that drop earlier pages, and the resource
// listing that never fails.

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/log_capture.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

// Runs the listing calls against a fake server whose answers are scripted page by page, then
// compares what came back, which requests the fake received and which lines were logged. The table
// tests build a new fake and client for each case, so requests and cursors do not carry over to
// the next. Log capture begins after the connection is made, and lines are picked by the listing's
// own log target, so a whole-list comparison also proves that nothing extra was logged. Tool
// listings return either a value or an error, while the resource listing has no error to return
// and shows failures in the log alone.
std::vector<std::string> stop_warnings(LogCapture& logs) {
  std::vector<std::string> out;
  for (auto& l : logs.take())
    if (l.target == "quillmere_agent_core::mcp::listing" && l.level == log::Level::Warn) out.push_back(l.message);
  return out;
}

struct WalkCase {
  const char* name;
  std::vector<Json> pages;
  // Tools returned by the whole walk, summed over its pages and after any cut.
  std::size_t kept;
  // Number of "tools/list" requests sent. Where it is below the number of scripted pages, the walk
  // stopped by itself: "same cursor twice" scripts three pages but expects two requests.
  std::size_t requests;
  std::optional<std::string> warning;  // the early-stop line, if any
};

TEST(McpListing, PageWalkStopsAtEachLimitAndKeepsWhatItHas) {
  // One cursor on each side of the length limit: 65536 bytes is still followed, 65537 is not.
  const std::string c65536(65536, 'c'), c65537(65537, 'c');
  std::vector<Json> always_new;
  // Yields 101 pages, "cur0" to "cur100", one more than the walk may fetch. Each has a fresh
  // cursor, so neither a missing cursor nor a repeated one can end the walk before the page limit
  // does.
  for (int i = 0; i <= 100; ++i) always_new.push_back(tools_page(i, 1, "cur" + std::to_string(i)));
  // A limit counts as an early stop only if something is left over. 2048 tools without a cursor
  // end quietly, but the same number with a cursor warns and sends no second request. In "2000
  // then 100" the second page brings the total to 2100, so its last 52 tools are dropped. An empty
  // cursor is a real cursor: it is followed once, and a second one counts as repeated.
  const std::vector<WalkCase> cases = {
      {"no tools", {tools_page(0, 0, std::nullopt)}, 0, 1, std::nullopt},
      {"exactly 2048, last page ends", {tools_page(0, 1000, "a"), tools_page(1000, 1048, std::nullopt)}, 2048, 2,
       std::nullopt},
      {"2048 and a cursor", {tools_page(0, 2048, "a"), tools_page(2048, 1, std::nullopt)}, 2048, 1,
       "MCP server 's' tool listing stopped early (ItemLimit); keeping 2048 item(s)"},
      {"2000 then 100", {tools_page(0, 2000, "a"), tools_page(2000, 100, std::nullopt)}, 2048, 2,
       "MCP server 's' tool listing stopped early (ItemLimit); keeping 2048 item(s)"},
      {"same cursor twice", {tools_page(0, 1, "same"), tools_page(1, 1, "same"), tools_page(2, 1, std::nullopt)}, 2, 2,
       "MCP server 's' tool listing stopped early (RepeatedCursor); keeping 2 item(s)"},
      {"65536-byte cursor followed", {tools_page(0, 1, c65536), tools_page(1, 1, std::nullopt)}, 2, 2, std::nullopt},
      {"65537-byte cursor", {tools_page(0, 1, c65537), tools_page(1, 1, std::nullopt)}, 1, 1,
       "MCP server 's' tool listing stopped early (OversizedCursor); keeping 1 item(s)"},
      {"always a new cursor", always_new, 100, 100,
       "MCP server 's' tool listing stopped early (PageLimit); keeping 100 item(s)"},
      {"empty cursor followed", {tools_page(0, 1, ""), tools_page(1, 1, std::nullopt)}, 2, 2, std::nullopt},
      {"empty cursor twice", {tools_page(0, 1, ""), tools_page(1, 1, ""), tools_page(2, 1, std::nullopt)}, 2, 2,
       "MCP server 's' tool listing stopped early (RepeatedCursor); keeping 2 item(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json{{"methods", {{"tools/list", c.pages}}}});
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
    ASSERT_TRUE(client) << client.error().full();
    LogCapture logs;
    auto tools = mcp::list_server_tools(*client, "s", {});
    ASSERT_TRUE(tools) << tools.error().full();
    ASSERT_EQ(tools->size(), c.kept);
    // Page scripts number their tools from the given first index, so the names must run t0, t1, t2
    // without a gap across page borders. This catches lost, doubled or reordered items that the
    // size check would miss.
    for (std::size_t i = 0; i < tools->size(); ++i) ASSERT_EQ((*tools)[i].name, "t" + std::to_string(i));
    auto sent = fake.received("tools/list");
    // Must stop the test on a mismatch, because the lines below index into the list.
    ASSERT_EQ(sent.size(), c.requests);
    // Each request carries the cursor the page before it named; the first carries none.
    EXPECT_FALSE(sent[0]["params"].contains("cursor"));
    // Request i is paired with page i - 1, whose cursor it must repeat exactly. For the empty
    // cursor this means that "cursor" is sent as an empty string; leaving the member out would
    // read as null and fail.
    for (std::size_t i = 1; i < sent.size(); ++i)
      EXPECT_EQ(sent[i]["params"]["cursor"], c.pages[i - 1]["result"]["nextCursor"]) << "request " << i;
    auto warnings = stop_warnings(logs);
    if (c.warning) {
      // Comparing the whole list demands exactly one warning, not just that the text occurs.
      EXPECT_EQ(warnings, std::vector<std::string>{*c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// Unlike a limit, a failure keeps nothing: in the first case two tools have already arrived when
// the third page fails, yet the caller gets only the error.
TEST(McpListing, AFailedPageFailsTheWholeListing) {
  struct Case {
    const char* name;
    std::vector<Json> pages;
    std::string error;
  };
  // Answers of the wrong shape are errors, not empty listings. A result without "tools", a single
  // tool lacking its name, or a numeric "nextCursor" each reject the listing, the last even though
  // its tool array is valid.
  const std::vector<Case> cases = {
      {"third page fails",
       {tools_page(0, 1, "a"), tools_page(1, 1, "b"), {{"error", {{"code", -32603}, {"message", "boom"}}}}},
       "Failed to list tools from MCP server: Mcp error: -32603: boom"},
      {"answer of another kind", {answer({{"resources", Json::array()}})},
       "Failed to list tools from MCP server: Unexpected response type"},
      {"tool without a name", {answer({{"tools", {{{"description", "x"}}}}})},
       "Failed to list tools from MCP server: Unexpected response type"},
      {"cursor that is no text", {answer({{"tools", Json::array()}, {"nextCursor", 5}})},
       "Failed to list tools from MCP server: Unexpected response type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json{{"methods", {{"tools/list", c.pages}}}});
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
    ASSERT_TRUE(client);
    LogCapture logs;
    auto tools = mcp::list_server_tools(*client, "s", {});
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().full(), c.error);
    // The error is the only report; a failed walk must not also claim that it stopped early and
    // kept items.
    EXPECT_TRUE(stop_warnings(logs).empty());
  }
}

TEST(McpListing, ToolsKeepEveryFieldTheServerSent) {
  Json tool = {{"name", "n"},
               {"title", "T"},
               {"description", "d"},
               {"inputSchema", {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}}},
               {"outputSchema", {{"type", "object"}}},
               {"annotations", {{"readOnlyHint", true}}},
               {"_meta", {{"k", "v"}}}};
  // The same tool is sent twice on one page to show that equal names are not merged.
  FakeMcp fake(Json{{"methods", {{"tools/list", {answer({{"tools", {tool, tool}}})}}}}});
  auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
  ASSERT_TRUE(client);
  auto tools = mcp::list_server_tools(*client, "s", {});
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 2u);  // duplicates stay
  // The raw copy is compared as a whole, which covers the members not checked one by one below,
  // such as "title", "outputSchema", "annotations" and "_meta".
  EXPECT_EQ((*tools)[0].raw, tool);
  EXPECT_EQ((*tools)[0].description, "d");
  EXPECT_EQ((*tools)[0].input_schema, tool["inputSchema"]);
}

TEST(McpListing, ServerThatNeverAnswersEndsAtTheListingLimitOrTheCallLimits) {
  FakeMcp fake(Json{{"methods", {{"tools/list", {{{"never", true}}}}}}});
  mcp::McpLimits limits;
  // Short enough for a quick test, and distinct from the values used further down, so the error
  // text shows which limit ended the request.
  limits.listing_request_timeout = 300ms;
  auto client = fake.connect_stdio(mcp::with_limits(mcp::new_connection_builder("s", nullptr), limits));
  ASSERT_TRUE(client);
  auto tools = mcp::list_server_tools(*client, "s", {});
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().kind, mcp::McpError::Kind::Timeout);
  EXPECT_EQ(tools.error().full(), "Failed to list tools from MCP server: request timeout after 300ms: "
                                 "the server sent nothing in that time");
  // The server is told the request was given up.
  ASSERT_TRUE(fake.wait_for("notifications/cancelled"));
  EXPECT_EQ(fake.received("notifications/cancelled")[0]["params"]["reason"], "request timeout");

  // The call's own 200ms must win over the client's 300ms, and the message names it rather than
  // the 250ms beside it. The same client is used again, so a timed-out listing has to leave the
  // connection usable.
  mcp::McpCallLimits call{200ms, 250ms, true};
  auto bounded = mcp::list_server_tools_with_timeout(*client, "s", call, {});
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().full(), "Failed to list tools from MCP server: request timeout after 200ms: "
                                   "the server sent nothing in that time");
}

// An "initialize" answer that offers resources. A case that omits it falls back on the fake's
// default answer, with which no resource request is expected.
Json with_resources() {
  return answer({{"protocolVersion", "2025-11-25"}, {"capabilities", {{"resources", {{"subscribe", false}}}}}});
}

Json resources_page(int first, int n, std::optional<std::string> next) {
  Json items = Json::array();
  for (int i = 0; i < n; ++i) items.push_back({{"uri", "mem://r" + std::to_string(first + i)}, {"name", "r"}});
  Json r = {{"resources", items}};
  // The member is written only when a cursor is given, since its absence is what ends the walk.
  if (next) r["nextCursor"] = *next;
  return answer(r);
}

TEST(McpListing, ResourcesAndTemplatesNeverFail) {
  const Json templates_ok = answer({{"resourceTemplates", {{{"uriTemplate", "mem://{x}"}, {"name", "t"}}}}});
  const Json boom = {{"error", {{"code", -32601}, {"message", "no"}}}};
  struct Case {
    const char* name;
    Json script;
    std::size_t resources, templates;
    std::vector<std::string> methods_sent;
    // Expected lines at each level; none means that the listing logs nothing at that level.
    std::optional<std::string> warn, debug;
  };
  // The two halves fail separately. When the third resource page fails, the two resources already
  // read are dropped, but the templates are still requested and kept. A resource failure is logged
  // as a warning, a template failure only at debug level. Without the capability nothing is sent,
  // although the script has answers ready.
  const std::vector<Case> cases = {
      {"no resources capability",
       {{"methods", {{"resources/list", {resources_page(0, 1, std::nullopt)}}, {"resources/templates/list", {templates_ok}}}}},
       0, 0, {}, std::nullopt, std::nullopt},
      {"both listed",
       {{"initialize", with_resources()},
        {"methods", {{"resources/list", {resources_page(0, 2, "n"), resources_page(2, 1, std::nullopt)}},
                     {"resources/templates/list", {templates_ok}}}}},
       3, 1, {"resources/list", "resources/list", "resources/templates/list"}, std::nullopt, std::nullopt},
      {"templates not offered",
       {{"initialize", with_resources()},
        {"methods", {{"resources/list", {resources_page(0, 1, std::nullopt)}}, {"resources/templates/list", {boom}}}}},
       1, 0, {"resources/list", "resources/templates/list"}, std::nullopt,
       "Listing resource templates of 's' failed: Failed to list resource templates from MCP server: Mcp error: -32601: no"},
      {"third resource page fails",
       {{"initialize", with_resources()},
        {"methods", {{"resources/list", {resources_page(0, 1, "a"), resources_page(1, 1, "b"), boom}},
                     {"resources/templates/list", {templates_ok}}}}},
       0, 1, {"resources/list", "resources/list", "resources/list", "resources/templates/list"},
       "⚠️ Listing resources of 's' failed: Failed to list resources from MCP server: Mcp error: -32601: no", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(c.script);
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr));
    ASSERT_TRUE(client);
    LogCapture logs;
    auto listing = mcp::list_server_resources(*client, "s", {});
    EXPECT_EQ(listing.resources.size(), c.resources);
    EXPECT_EQ(listing.templates.size(), c.templates);
    // Collects the methods in the order sent, so the comparison also proves that resources are
    // walked to their end before templates are asked for. The prefix test leaves out the handshake
    // and other traffic.
    std::vector<std::string> sent;
    for (auto& m : fake.received())
      if (m.contains("method") && m["method"].get<std::string>().rfind("resources/", 0) == 0) sent.push_back(m["method"]);
    EXPECT_EQ(sent, c.methods_sent);
    std::vector<std::string> warns, debugs;
    for (auto& l : logs.take()) {
      if (l.target != "quillmere_agent_core::mcp::listing") continue;
      if (l.level == log::Level::Warn) warns.push_back(l.message);
      if (l.level == log::Level::Debug) debugs.push_back(l.message);
    }
    EXPECT_EQ(warns, c.warn ? std::vector<std::string>{*c.warn} : std::vector<std::string>{});
    EXPECT_EQ(debugs, c.debug ? std::vector<std::string>{*c.debug} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace qm::test
