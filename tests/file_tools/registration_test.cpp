/*
 * Builds an agent from a configuration and calls its edit and write tools directly, so the model
 * pointer can be null. The first half changes one file through both tools and reads the single
 * journal they share. The second half writes through a link into a protected folder and expects a
 * refusal that leaves no file behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent-core/tools/files/journal.h"
#include "src/llm/agent_builder.h"
#include "tests/support/temp_folder.h"

namespace qm::llm {
namespace {

namespace fs = std::filesystem;

// The turn's edit and write tools come out of the agent assembly sharing its journal, and the
// path policy judges their targets where links lead.
TEST(FileToolRegistration, EditAndWriteShareTheTurnsJournalAndThePathPolicy) {
  qm::test::TempFolder tmp;
  AgentConfig config;
  config.enabled_tools.emplace("edit");
  config.enabled_tools.emplace("write");
  config.file_history_dir = tmp.path() / "history" / "turn";
  auto agent = assemble_agent(agent::AgentBuilder(std::shared_ptr<const providers::CompletionModel>()), config);
  ASSERT_EQ(agent.tools().size(), 2u);
  const auto& edit = agent.tools()[0];
  const auto& write = agent.tools()[1];
  EXPECT_EQ(edit->name(), "edit");
  EXPECT_EQ(write->name(), "write");

  std::string f = (tmp.path() / "f.txt").string();
  ASSERT_TRUE(write->call(agent::Json{{"path", f}, {"content", "a\n"}}, {}));
  ASSERT_TRUE(edit->call(agent::Json{{"path", f}, {"old_string", "a"}, {"new_string", "b"}}, {}));
  auto entries = file_tools::read_history_index(tmp.path() / "history" / "turn");
  ASSERT_EQ(entries.size(), 1u);
  // Write created the file and edit then changed it, so the one entry must describe the time
  // before both: no file.
  EXPECT_FALSE(entries[0].existed);

  fs::create_directories(tmp.path() / "repo" / ".git" / "hooks");
  // The path given to the tool never mentions .git; the refusal depends on following this link
  // first.
  fs::create_directory_symlink(tmp.path() / "repo" / ".git" / "hooks", tmp.path() / "scripts");
  fs::path hook = tmp.path() / "scripts" / "pre-commit";
  auto blocked = write->call(agent::Json{{"path", hook.string()}, {"content", "#!/bin/sh\n"}}, {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Write error: Write blocked: protected repository path (.git/hooks/)");
  EXPECT_FALSE(fs::exists(hook));
}

}  // namespace
}  // namespace qm::llm
