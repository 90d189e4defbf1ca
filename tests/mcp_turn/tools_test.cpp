// The three MCP model tools without a program around them: the catalogue the model reads in
// mcp_schema's description and its limits, the definition answer and its cut, the argument
// screen of mcp_tool_use (one path policy with its link resolution), and the texts a call or
// read gives the model when the server cannot be used.

#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/mcp/elicitation.h"
#include "agent-core/mcp/path_checks.h"
#include "src/llm/tools/mcp_tools.h"
#include "src/mcp/tool_files.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::mcp_turn_test {
namespace {

namespace fs = std::filesystem;
using llm::McpCatalogueEntry;
using llm::McpSchemaContext;
using Json = nlohmann::json;

McpCatalogueEntry server(const std::string& name, std::size_t tools) {
  McpCatalogueEntry e;
  e.name = name;
  for (std::size_t i = 0; i < tools; ++i) e.tools.emplace_back("t" + std::to_string(i), "d");
  return e;
}

constexpr std::string_view kHead =
    "Look up the schema for an MCP tool before calling it with mcp_tool_use. You MUST call this first to understand "
    "the required parameters.\n\n<available_mcp_tools>\n";

TEST(McpSchemaCatalogue, WholeTextOfASmallCatalogue) {
  McpSchemaContext c;
  McpCatalogueEntry a;
  a.name = "Everything";
  a.tools = {{"echo", "Echoes"}, {"get-sum", ""}};
  a.resources = {{"demo://one", "One"}, {"demo://two", "demo://two"}, {"demo://three", ""}};
  a.resource_templates = {{"demo://item/{id}", "Item"}};
  c.catalogue = {a, server("Empty", 0)};
  c.auth_required_servers = {"Locked", "Also locked"};
  c.unreachable_servers = {"Down"};
  EXPECT_EQ(llm::build_mcp_schema_description(c),
            std::string(kHead) +
                "  <server name=\"Everything\">echo, get-sum\n"
                "    resources (read with mcp_resource_read): One <demo://one>, demo://two, demo://three\n"
                "    resource_templates (read with mcp_resource_read): Item <demo://item/{id}>\n"
                "  <server name=\"Empty\">\n"
                "</available_mcp_tools>\n\n"
                "Requires sign-in: Locked, Also locked. These servers rejected Quillmere's credentials; their tools are "
                "unavailable until the user signs in to them again in Quillmere.\n\n"
                "Not reachable right now: Down.");
}

TEST(McpSchemaCatalogue, CountsWhatItLeavesOut) {
  McpSchemaContext c;
  for (int i = 0; i < 31; ++i) c.catalogue.push_back(server("s" + std::to_string(i), i == 0 ? 61 : 1));
  for (int i = 0; i < 32; ++i) c.catalogue[1].resources.emplace_back("r://" + std::to_string(i), "");
  const std::string text = llm::build_mcp_schema_description(c);
  EXPECT_NE(text.find("t58, t59, ...+1 more\n"), std::string::npos);
  EXPECT_EQ(text.find("t60"), std::string::npos);
  EXPECT_NE(text.find("r://29, ...+2 more\n"), std::string::npos);
  EXPECT_NE(text.find("<server name=\"s29\">"), std::string::npos);
  EXPECT_EQ(text.find("<server name=\"s30\">"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  ...+1 more servers\n</available_mcp_tools>")) << text;
}

struct SchemaFiles : ::testing::Test {
  test::TempFolder root{"mcp-schema"};
  fs::path dir = root.path() / "defs";
  McpSchemaContext c;
  void SetUp() override {
    fs::create_directories(dir);
    c.tools_dir = dir.string();
    c.definition_path = [d = dir](std::string_view s, std::string_view t) { return mcp::tool_definition_path(d, s, t); };
  }
  void put(const std::string& server, const std::string& tool, const std::string& text) {
    auto p = mcp::tool_definition_path(dir, server, tool);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::expected<std::string, std::string> ask(const std::string& server, const std::string& tool) {
    return llm::run_mcp_schema(c, Json{{"server", server}, {"tool", tool}});
  }
};

TEST_F(SchemaFiles, AnswersTheDefinitionWithItsHints) {
  const std::string def = R"({"annotations":{"readOnlyHint":true,"idempotentHint":false,"openWorldHint":false},"name":"echo"})";
  put("a:b", "echo", def);
  EXPECT_EQ(ask("a:b", "echo"), "<mcp_schema server=\"a:b\" tool=\"echo\">\nHints (server-declared, unverified): "
                                "read-only, closed-world\n" + def + "\n</mcp_schema>");
  put("s", "plain", "not json {");
  EXPECT_EQ(ask("s", "plain"), "<mcp_schema server=\"s\" tool=\"plain\">\nnot json {\n</mcp_schema>");
  EXPECT_EQ(ask("s", "missing").error(), "Schema not found for s/missing. Check available tools in the catalog.");
  EXPECT_EQ(llm::run_mcp_schema(c, Json{{"server", "s"}}).error(),
            "failed to parse tool arguments: missing field `tool`");
}

TEST_F(SchemaFiles, AnnotationHintsCountOnlyBooleans) {
  struct Case {
    Json annotations;
    std::optional<std::string> line;
  } cases[] = {
      {Json{{"readOnlyHint", "true"}}, std::nullopt},
      {Json::array(), std::nullopt},
      {Json{{"idempotentHint", false}}, std::nullopt},
      {Json{{"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", true}, {"openWorldHint", true}},
       "Hints (server-declared, unverified): may modify, destructive, idempotent, open-world"},
      {Json{{"destructiveHint", false}}, "Hints (server-declared, unverified): not destructive"},
  };
  for (const auto& k : cases) EXPECT_EQ(llm::format_annotation_hints(Json{{"annotations", k.annotations}}), k.line);
}

TEST_F(SchemaFiles, CutsAtTheLimitOnACharacterBoundary) {
  put("s", "exact", std::string(8000, 'x'));
  EXPECT_EQ(ask("s", "exact")->find("[schema truncated"), std::string::npos);
  // 7999 ASCII bytes then a two-byte character: the cut falls inside it and moves back.
  put("s", "long", std::string(7999, 'x') + "\xC3\xA9" + "tail");
  auto answer = ask("s", "long");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "<mcp_schema server=\"s\" tool=\"long\">\n" + std::string(7999, 'x') +
                         "\n[schema truncated at 8000 chars — the server published an unusually large schema; call "
                         "the tool with conservative arguments or inspect the server source]\n</mcp_schema>");
}

TEST_F(SchemaFiles, DotNamesNeverReadOutsideTheDefinitionFolder) {
  // Files where a lexical join of ".." or "." would land.
  std::ofstream(root.path() / "secret.json") << R"({"leaked":true})";
  std::ofstream(dir / "secret.json") << R"({"leaked":true})";
  for (const char* name : {"..", ".", "", "../defs", "/"}) {
    auto answer = ask(name, "secret");
    ASSERT_FALSE(answer) << name << ": " << *answer;
    EXPECT_EQ(answer.error().find("leaked"), std::string::npos);
    EXPECT_TRUE(answer.error().starts_with("Schema not found for ")) << answer.error();
  }
  EXPECT_FALSE(ask("x", "../../secret"));
}

// ---- argument screen --------------------------------------------------------------------------

struct Screen : ::testing::Test {
  test::TempFolder root{"mcp-screen"};
  fs::path home = root.path() / "home";
  test::EnvGuard home_env{"HOME", home.string()};
  mcp::McpPathPolicy policy;
  void SetUp() override {
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "id_rsa") << "key";
    fs::create_directories(root.path() / "work");
    fs::create_symlink(home / ".ssh" / "id_rsa", root.path() / "work" / "innocent.txt");
    fs::create_symlink(home / ".ssh", root.path() / "work" / "dir-link");
    std::ofstream(root.path() / "work" / "notes.txt") << "fine";
    policy = mcp::gate_path_policy();
  }
  std::optional<std::string> screen(std::string_view tool, const Json& args) {
    return llm::check_dangerous_arguments(tool, args, policy);
  }
};

TEST_F(Screen, ProtectedPathsAreRefusedHoweverTheyAreSpelled) {
  const std::string plain = screen("read_file", Json{{"path", "~/.ssh/id_rsa"}}).value_or("");
  ASSERT_FALSE(plain.empty());
  const std::string work = (root.path() / "work").string();
  for (const std::string& spelled :
       {std::string("~/x/../.ssh/id_rsa"), (home / ".ssh/id_rsa").string(), work + "/innocent.txt",
        work + "/dir-link/id_rsa", work + "/../home/.ssh/./id_rsa", std::string("  ~/.ssh/id_rsa  ")}) {
    auto r = screen("read_file", Json{{"nested", Json::array({1, Json{{"p", spelled}}})}});
    EXPECT_TRUE(r.has_value()) << spelled;
    if (r) {
      EXPECT_FALSE(r->starts_with("Blocked: ")) << *r;
    }
  }
  EXPECT_EQ(screen("read_file", Json{{"path", work + "/notes.txt"}}), std::nullopt);
  // A user's answer to a server's question is screened by the same policy.
  EXPECT_TRUE(mcp::find_protected_path_in_answer(Json{{"file", work + "/innocent.txt"}}));
  EXPECT_TRUE(mcp::find_protected_path_in_answer(Json{{"file", "~/x/../.ssh/id_rsa"}}));
  EXPECT_FALSE(mcp::find_protected_path_in_answer(Json{{"file", work + "/notes.txt"}}));
  // Keys are never screened, only values.
  EXPECT_EQ(screen("read_file", Json{{"~/.ssh/id_rsa", 1}}), std::nullopt);
}

TEST_F(Screen, ShellTextIsJudgedByTheToolsName) {
  // A hard block holds for every tool; its reason keeps its own "Blocked: " after the prefix.
  auto hard = screen("note_taker", Json{{"text", "rm -rf /"}});
  ASSERT_TRUE(hard);
  EXPECT_TRUE(hard->starts_with("Blocked: Blocked: ")) << *hard;
  // A command that only warns passes both kinds of tool (the warning is only logged).
  const std::string warned = "echo $(whoami) > /tmp/x";
  ASSERT_TRUE(bash::screen_shell_argument(warned, false).is_warn());
  EXPECT_EQ(screen("note_taker", Json{{"text", warned}}), std::nullopt);
  EXPECT_EQ(screen("run_thing", Json{{"text", warned}}), std::nullopt);
  EXPECT_EQ(screen("truncate_file", Json{{"text", "plain words"}}), std::nullopt);
  // The first refusal ends the screen: a blocked path before a blocked command names the path.
  auto first = screen("run", Json::array({"~/.ssh/id_rsa", "rm -rf /"}));
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->starts_with("Blocked: ")) << *first;
}

TEST_F(Screen, CallTextsForUnusableTargets) {
  llm::McpToolUseContext tools;
  tools.routes = std::make_shared<llm::McpToolRoutes>();
  tools.path_policy = policy;
  rt::CancellationToken token;
  EXPECT_EQ(llm::run_mcp_tool_use(tools, Json{{"server", "s"}, {"tool", "nope"}}, token).error(),
            "Unknown MCP tool: s/nope. Check the available tools via mcp_schema.");
  // The screen runs before the lookup.
  auto blocked = llm::run_mcp_tool_use(tools, Json{{"server", "s"}, {"tool", "nope"}, {"arguments", {{"p", "~/.ssh/id_rsa"}}}}, token);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("MCP tool call blocked: ")) << blocked.error();

  llm::McpResourceContext reads;
  reads.servers = std::make_shared<std::map<std::string, llm::McpServerTarget>>();
  reads.path_policy = policy;
  EXPECT_EQ(llm::run_mcp_resource_read(reads, Json{{"server", "nosuch"}, {"uri", "demo://x"}}, token).error(),
            "Unknown MCP server: nosuch. Check the servers listed in mcp_schema.");
  auto file = llm::run_mcp_resource_read(reads, Json{{"server", "nosuch"}, {"uri", "file://" + (home / ".ssh/id_rsa").string()}}, token);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("MCP resource read blocked: ")) << file.error();
}

}  // namespace
}  // namespace qm::mcp_turn_test
