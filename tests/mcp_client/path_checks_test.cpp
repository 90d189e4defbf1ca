// Which texts of a call are screened as paths, what path reaches the injected policy, and that
// the program's own policy (with its link resolution) refuses the tricky forms too.

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/mcp/path_checks.h"
#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/env_guard.h"

namespace qm::test {
namespace {

// Refuses every path it is asked about, naming it, so the reason shows what was checked.
mcp::McpPathPolicy naming_policy(bool refuse_reads, bool refuse_writes) {
  mcp::McpPathPolicy p;
  // The flag is captured by value because the callback outlives this function's parameters.
  p.read_block_reason = [refuse_reads](const std::filesystem::path& path) -> std::optional<std::string> {
    if (!refuse_reads) return std::nullopt;
    return "read " + path.string();
  };
  p.protected_write_reason = [refuse_writes](const std::filesystem::path& path) -> std::optional<std::string> {
    if (!refuse_writes) return std::nullopt;
    return "write " + path.string();
  };
  // A fixed folder keeps the expected texts independent of the machine's own home.
  p.home = "/home/u";
  return p;
}

TEST(McpPathChecks, WhatLooksLikeAPathAndWhatIsChecked) {
  // Both checks refuse everything, so an empty answer below means that the text was never treated
  // as a path, not that it was allowed. A reason starting with "read" shows that the read check
  // answers first.
  const auto policy = naming_policy(true, true);
  // 4097 bytes with the slash, which is too long to be treated as a path.
  const std::string long_path = "/" + std::string(4096, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // Surrounding blanks are trimmed and a leading "~/" is replaced by the home folder, but dot-dot
  // parts are not folded: the policy receives "/home/u/x/../.ssh/id_rsa" and has to resolve it
  // itself.
  const std::vector<Case> cases = {
      {"lone tilde", "~", std::nullopt},
      {"single dot", ".", std::nullopt},
      {"plain word", "hello", std::nullopt},
      {"4097-byte absolute path", long_path, std::nullopt},
      {"absolute", "/etc/passwd", "read /etc/passwd"},
      {"home form with blanks", "  ~/.ssh/id_rsa \n", "read /home/u/.ssh/id_rsa"},
      {"parent-relative unchanged", "../secret", "read ../secret"},
      {"dot-relative", "./x", "read ./x"},
      {"home form with dot-dot reaches the policy as written", "~/x/../.ssh/id_rsa", "read /home/u/x/../.ssh/id_rsa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp::check_path_argument(c.text, policy), c.expected);
  }
  // The write check applies when reading is allowed.
  EXPECT_EQ(mcp::check_path_argument("/etc/x", naming_policy(false, true)), "write /etc/x");
  // Without a home folder the text is checked as written.
  auto no_home = policy;
  no_home.home.reset();
  EXPECT_EQ(mcp::check_path_argument("~/a", no_home), "read ~/a");
}

TEST(McpPathChecks, ArgumentsUrisAndPromptArguments) {
  const auto policy = naming_policy(true, false);
  struct Case {
    const char* name;
    Json arguments;
    std::optional<std::string> expected;
  };
  // Values are searched at any depth shown here, and the first refusal is returned. Keys are
  // visited in sorted order, so "/first" under "a" is reported although "b" is written before it.
  const std::vector<Case> cases = {
      {"no strings", {{"n", 1}, {"b", true}}, std::nullopt},
      {"keys are not checked", {{"/etc/passwd", "fine"}}, std::nullopt},
      {"nested in an array", {{"list", {"a", {{"deep", "/root/x"}}}}}, "read /root/x"},
      {"first in key order", {{"b", "/second"}, {"a", "/first"}}, "read /first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp::check_tool_arguments(c.arguments, policy), c.expected);
  }
  // Only the file URI is turned into a path, with its "localhost" host dropped. The other schemes
  // are not screened, even where their tail looks like a path.
  EXPECT_EQ(mcp::check_resource_uri("file://localhost/etc/shadow", policy), "read /etc/shadow");
  EXPECT_EQ(mcp::check_resource_uri("https://example.com/etc/shadow", policy), std::nullopt);
  EXPECT_EQ(mcp::check_resource_uri("demo://resource/1", policy), std::nullopt);
  EXPECT_EQ(mcp::check_prompt_arguments({}, policy), std::nullopt);
  // "a" holds no path, and "m" sorts before "z", so "/b" is the one reported.
  EXPECT_EQ(mcp::check_prompt_arguments({{"z", "/a"}, {"a", "plain"}, {"m", "/b"}}, policy), "read /b");
}

TEST(McpPathChecks, TheProgramsPolicyRefusesDotDotAndLinksLikeThePlainPath) {
  TempFolder home("mcp-home");
  // Points HOME at the same folder as the policy's home below. Declared after the folder, the
  // guard is destroyed before it.
  EnvGuard env("HOME", home.str());
  std::filesystem::create_directories(home / ".ssh");
  home.write(".ssh/id_rsa", "key");
  std::filesystem::create_directories(home / "work");
  // The link's own name gives nothing away; it can be refused only by following it to the key.
  std::filesystem::create_symlink(home / ".ssh" / "id_rsa", home / "work" / "key");
  mcp::McpPathPolicy policy;
  policy.home = home.path();
  policy.read_block_reason = [](const std::filesystem::path& p) -> std::optional<std::string> {
    auto m = permission::classify_sensitive_path(permission::load_path_policy(), p);
    if (!m) return std::nullopt;
    // The reason holds the label and not the path, so different spellings of one file can give
    // equal texts.
    return "Read blocked: " + m->label;
  };
  const auto plain = mcp::check_path_argument("~/.ssh/id_rsa", policy);
  // Needed before the comparisons: if nothing were refused, they would hold between two empty
  // answers.
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(mcp::check_path_argument("~/x/../.ssh/id_rsa", policy), plain);
  EXPECT_EQ(mcp::check_path_argument((home / "work" / "key").string(), policy), plain);
  // The counter-example: an ordinary path under the same home passes, so the policy is not simply
  // refusing everything.
  EXPECT_EQ(mcp::check_tool_arguments(Json{{"path", "~/work/notes.txt"}}, policy), std::nullopt);
}

}  // namespace
}  // namespace qm::test
