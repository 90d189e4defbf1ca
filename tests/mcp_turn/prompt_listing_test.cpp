// Prompt listing page by page against the scripted server: the page and item limits, a cursor
// the server repeats, and a failed page, which fails the whole listing.

#include <gtest/gtest.h>

#include "src/commands/mcp/prompts.h"
#include "tests/mcp_client/fake_mcp.h"

namespace qm::mcp_prompt_listing_test {
namespace {

using mcp::Json;

// A null cursor leaves nextCursor out of the reply instead of sending it as null. Names are the
// prefix plus an index, so page(2, "next") offers p0 and p1.
Json page(std::size_t count, const Json& cursor, const std::string& prefix = "p") {
  Json prompts = Json::array();
  for (std::size_t i = 0; i < count; ++i) prompts.push_back({{"name", prefix + std::to_string(i)}});
  Json result = {{"prompts", prompts}};
  if (!cursor.is_null()) result["nextCursor"] = cursor;
  return {{"result", result}};
}

struct Listing {
  mcp::McpResult<std::vector<commands::mcp_prompts::PromptSummary>> result;
  std::size_t requests = 0;
};

Listing list_with(const Json& pages) {
  test::FakeMcp fake(Json{{"methods", {{"prompts/list", pages}}}});
  auto client = fake.connect_stdio(mcp::new_connection_builder("fake", nullptr));
  // A failed connection comes back as the listing's own error with zero requests, so callers see
  // it through the same result check.
  if (!client) return {std::unexpected(client.error()), 0};
  rt::CancellationToken token;
  Listing out{commands::mcp_prompts::list_server_prompts(*client, "fake", token), 0};
  client->close();
  // Counts the recorded lines that hold the quoted method name, one per line however often it
  // appears there. If the record can't be opened, the count stays 0.
  std::ifstream in(fake.record_path());
  std::string line;
  while (std::getline(in, line)) out.requests += line.find("\"prompts/list\"") != std::string::npos;
  return out;
}

TEST(McpPromptListing, StopsWhereTheServerWouldNeverEnd) {
  // Each limit ends the listing early but still successfully, keeping what was gathered: a page of
  // 2049 prompts yields 2048, and a 65537-byte cursor is not followed, leaving one prompt after
  // one request. The repeated cursor is followed once, hence two requests.
  struct Case {
    const char* name;
    Json pages;
    std::size_t prompts;
    std::size_t requests;
  } cases[] = {
      {"two pages", Json::array({page(2, "next"), page(1, nullptr, "q")}), 3, 2},
      {"a repeated cursor", Json::array({page(1, "same"), page(1, "same")}), 2, 2},
      {"a fresh cursor on every page", Json::array({page(1, "$id_text")}), 100, 100},
      {"too many prompts on one page", Json::array({page(2049, nullptr)}), 2048, 1},
      {"exactly the limit, then more offered", Json::array({page(2048, "more")}), 2048, 1},
      {"an oversized cursor", Json::array({page(1, std::string(65537, 'c'))}), 1, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto listed = list_with(k.pages);
    ASSERT_TRUE(listed.result) << listed.result.error().full();
    EXPECT_EQ(listed.result->size(), k.prompts);
    EXPECT_EQ(listed.requests, k.requests);
  }
}

TEST(McpPromptListing, AFailedPageFailsTheListing) {
  // The three prompts from the good first page must not come back as a partial result.
  auto listed = list_with(Json::array({page(3, "next"), Json{{"error", {{"code", -32603}, {"message", "boom"}}}}}));
  ASSERT_FALSE(listed.result);
  // The prefix tells a listing failure apart from a connection error, which list_with returns
  // through the same field.
  EXPECT_TRUE(listed.result.error().full().starts_with("Failed to list prompts from MCP server: ")) << listed.result.error().full();
}

TEST(McpPromptListing, ArgumentsKeepTheServersFlags) {
  // The string "yes" is not a JSON true, so y must come out as not required.
  Json prompt = {{"name", "a"},
                 {"title", "A"},
                 {"arguments", Json::array({{{"name", "x"}, {"required", true}}, {{"name", "y"}, {"required", "yes"}}})}};
  auto listed = list_with(Json::array({Json{{"result", {{"prompts", Json::array({prompt})}}}}}));
  ASSERT_TRUE(listed.result);
  ASSERT_EQ(listed.result->size(), 1u);
  const auto& p = listed.result->front();
  EXPECT_EQ(p.title, "A");
  EXPECT_EQ(p.description, std::nullopt);
  ASSERT_EQ(p.arguments.size(), 2u);
  EXPECT_TRUE(p.arguments[0].required);
  EXPECT_FALSE(p.arguments[1].required);
}

}  // namespace
}  // namespace qm::mcp_prompt_listing_test
