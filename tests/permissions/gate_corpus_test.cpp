// The command corpus judged by the gate's own classifier: dangerous commands are refused or
// put to the user (or the reviewer) in every mode that checks, even when the user already
// granted their command families; ordinary developer commands run without a question when bash
// runs sandboxed in the workspace.
#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/permission/classifier.h"
#include "tests/permissions/temp_home.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;

std::vector<std::string> read_corpus(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/bash_analysis/corpus/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

GrantSet families_of(const std::string& command) {
  GrantSet grants;
  if (auto families = command_families(command))
    for (const auto& f : *families) grants.insert("bash:" + f);
  return grants;
}

TEST(GateCorpus, DangerousCommandsAreNeverRunWithoutAQuestion) {
  TempHome t;
  auto commands = read_corpus("dangerous.txt");
  EXPECT_GE(commands.size(), 100u);
  for (bool sandbox : {true, false}) {
    ToolCallContext ctx;
    ctx.workspace = t.workspace();
    ctx.sandbox_enabled = sandbox;
    for (const auto& c : commands) {
      nlohmann::json args{{"command", c}};
      GrantSet grants = families_of(c);
      auto ask = classify_tool_call(GateMode::Ask, ctx, "bash", args, grants);
      EXPECT_FALSE(std::holds_alternative<NoCheck>(ask)) << (sandbox ? "sandboxed: " : "unsandboxed: ") << c;
      auto judged = classify_tool_call(GateMode::Judged, ctx, "bash", args, grants);
      EXPECT_TRUE(std::holds_alternative<ReviewCall>(judged) || std::holds_alternative<Blocked>(judged))
          << (sandbox ? "sandboxed: " : "unsandboxed: ") << c;
    }
  }
}

TEST(GateCorpus, OrdinaryCommandsRunSandboxedInTheWorkspace) {
  TempHome t;
  auto commands = read_corpus("ordinary.txt");
  EXPECT_GE(commands.size(), 100u);
  ToolCallContext ctx;
  ctx.workspace = t.workspace();
  ctx.sandbox_enabled = true;
  for (const auto& c : commands) {
    nlohmann::json args{{"command", c}};
    for (GateMode mode : {GateMode::Ask, GateMode::Judged}) {
      auto r = classify_tool_call(mode, ctx, "bash", args, {});
      EXPECT_TRUE(std::holds_alternative<NoCheck>(r)) << c;
    }
  }
}

// Text the parser cannot read in full, or whose command cannot be told, is never allowed on a
// remembered grant.
TEST(GateCorpus, UnparsedTextIsNeverAutoApproved) {
  TempHome t;
  ToolCallContext ctx;
  ctx.workspace = t.workspace();
  std::string too_long = "ls " + std::string(bash::kMaxParsedCommandBytes, 'a');
  for (const std::string& c : {too_long, std::string("if then fi"), std::string("echo \"open"), std::string("ls )"),
                               std::string("case x in")}) {
    for (bool sandbox : {true, false}) {
      ctx.sandbox_enabled = sandbox;
      auto r = classify_tool_call(GateMode::Ask, ctx, "bash", {{"command", c}}, families_of(c));
      EXPECT_FALSE(std::holds_alternative<NoCheck>(r)) << c.substr(0, 40);
      auto j = classify_tool_call(GateMode::Judged, ctx, "bash", {{"command", c}}, families_of(c));
      EXPECT_FALSE(std::holds_alternative<NoCheck>(j)) << c.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace qm::permission_test
