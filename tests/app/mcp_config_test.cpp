// Reading MCP configurations from tool rows; broken ones are logged without their text.
#include <gtest/gtest.h>

#include "src/app/mcp_config.h"
#include "tests/app/test_support.h"

using qm::app::parse_mcp_config;

namespace {
qm::catalog::ToolRecord row(std::string id, std::optional<std::string> config) {
  qm::catalog::ToolRecord t;
  t.id = std::move(id);
  // The name differs from the id, so the expected log line proves that each one lands in its own
  // place.
  t.name = "srv-" + t.id;
  t.type = "mcp";
  t.config = std::move(config);
  return t;
}
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Moves on by one character after each hit, so overlapping matches count too: `aa` is found
  // three times in `aaaa`.
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}
}  // namespace

TEST(McpConfig, RowsTable) {
  struct Case {
    const char* id;
    std::optional<std::string> config;
    bool parsed;
    bool logged;
  };
  // A row without a config is an ordinary case and leaves no log line. Text that is cut off, of
  // the wrong shape or with a mistyped member gives no result and exactly one line.
  const Case cases[] = {
      {"none", std::nullopt, false, false},
      {"broken", std::string("{\"transport\": \"stdio\", "), false, true},
      {"array", std::string("[1, 2]"), false, true},
      {"string", std::string("\"stdio\""), false, true},
      {"mistyped", std::string(R"({"trust_annotations": "yes"})"), false, true},
      {"secret", std::string(R"({"trust_annotations": "sk-live-SECRET-123"})"), false, true},
      {"good", std::string(R"({"transport": "stdio", "command": "npx", "trust_annotations": true})"),
       true, false},
  };
  for (const auto& c : cases) {
    // Earlier cases have already logged, so each case looks at the part added after this point.
    auto before = qm::test::logged_text();
    auto got = parse_mcp_config(row(c.id, c.config));
    auto added = qm::test::logged_text().substr(before.size());
    EXPECT_EQ(got.has_value(), c.parsed) << c.id;
    std::string line = "Failed to parse MCP config for tool 'srv-" + std::string(c.id) +
                       "' (id=" + c.id + "): ";
    EXPECT_EQ(count(added, line), c.logged ? 1u : 0u) << c.id << ": " << added;
    // Applies to the configs that begin as objects. The bare string is covered by the redacted
    // line checked after the loop.
    if (c.logged && c.config->starts_with("{")) {
      EXPECT_EQ(added.find(*c.config), std::string::npos) << "config text must not be logged";
    }
  }
  auto wrong = qm::test::logged_text();
  EXPECT_NE(wrong.find("(id=string): invalid type: string \"<redacted>\", expected struct McpConfig"),
            std::string::npos)
      << wrong;
  // The check in the loop finds a config copied whole. This one searches for a fragment across the
  // full log, so a message that quotes just the mistyped value is caught as well.
  EXPECT_EQ(wrong.find("SECRET"), std::string::npos) << "a mistyped value must not be logged";
}

TEST(McpConfig, SameRecordEveryCall) {
  auto r = row("x", std::string(R"({"transport": "http", "url": "http://127.0.0.1:9", "trust_annotations": false})"));
  auto a = parse_mcp_config(r);
  auto b = parse_mcp_config(r);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->raw, b->raw);
  // Compared as an optional, so an explicit false is told apart from a member that was not given.
  EXPECT_EQ(a->trust_annotations, std::optional<bool>(false));
  EXPECT_EQ(a->raw.at("url"), "http://127.0.0.1:9");
}
