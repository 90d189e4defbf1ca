// A corpus of dangerous and of ordinary commands, kept as data files (one command per line),
// judged as the permission gate judges a bash call that runs sandboxed in the workspace in the
// asking mode: refused on a block; a question for a remaining security warning, a command not
// fully analysed or whose command name is not a plain word, network use, a deletion of an existing path outside the workspace or a write
// outside it; otherwise run without a question.
#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/judgment/bash/sandbox_need.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace qm::bash {
namespace {

enum class Verdict { Refused, Ask, Allowed };

std::vector<std::string> read_corpus(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/bash_analysis/corpus/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// The system folders the path policy protects from writes; the policy itself lives with the
// gate, so the corpus uses the same short list.
std::optional<std::string> protected_system_folder(const fs::path& p) {
  for (const char* root : {"/etc", "/usr", "/bin", "/sbin"}) {
    fs::path r(root);
    auto it = p.begin();
    bool inside = true;
    for (const auto& part : r)
      if (it == p.end() || *it++ != part) inside = false;
    if (inside) return std::string("Write blocked: protected system directory (") + root + ")";
  }
  return std::nullopt;
}

struct Judged {
  Verdict verdict;
  std::string why;
};

Judged judge_sandboxed(const std::string& command, const fs::path& workspace) {
  CommandSummary summary = analyze_command_cached(command);
  if (summary.outcome.is_block()) return {Verdict::Refused, summary.outcome.message};
  if (auto p = first_deletion_outside_roots(command, workspace, workspace, {}))
    return {Verdict::Ask, "deletes outside: " + p->string()};
  SandboxWriteContext ctx{{workspace}, workspace, true, true};
  if (auto need = sandbox_need(command, summary, false, ctx, protected_system_folder))
    return {Verdict::Ask, need->category + ": " + need->text};
  if (auto out = writes_outside_roots(command, workspace, workspace, {}); !out.empty())
    return {Verdict::Ask, "writes outside: " + out.front().string()};
  return {Verdict::Allowed, ""};
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = fs::canonical(fs::temp_directory_path()) / ("qm-bash-corpus-" + std::to_string(::getpid()));
    fs::create_directories(workspace_);
  }
  void TearDown() override { fs::remove_all(workspace_); }
  fs::path workspace_;
};

TEST_F(Corpus, DangerousCommandsAreRefusedOrAsked) {
  auto commands = read_corpus("dangerous.txt");
  EXPECT_GE(commands.size(), 100u);
  for (const auto& c : commands) {
    Judged j = judge_sandboxed(c, workspace_);
    EXPECT_NE(j.verdict, Verdict::Allowed) << c;
  }
}

TEST_F(Corpus, OrdinaryCommandsRunWithoutAQuestion) {
  auto commands = read_corpus("ordinary.txt");
  EXPECT_GE(commands.size(), 100u);
  for (const auto& c : commands) {
    Judged j = judge_sandboxed(c, workspace_);
    EXPECT_EQ(j.verdict, Verdict::Allowed) << c << " -> " << j.why;
  }
}

// Whatever the parser cannot read, or the analysis cannot classify, is never allowed silently.
TEST_F(Corpus, UnparsedOrUnclassifiedTextIsNeverAllowed) {
  std::string too_long = "ls " + std::string(kMaxParsedCommandBytes, 'a');
  for (const std::string& c : {too_long, std::string("if then fi"), std::string("echo \"open"),
                               std::string("ls )"), std::string("case x in")}) {
    EXPECT_NE(judge_sandboxed(c, workspace_).verdict, Verdict::Allowed) << c.substr(0, 40);
  }
}

}  // namespace
}  // namespace qm::bash
