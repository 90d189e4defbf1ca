// The `skill` tool: which catalogue entry a name finds, what a call answers, and the cap on
// the instructions it hands back.

#include <gtest/gtest.h>

#include <fstream>

#include "src/llm/agent_builder.h"
#include "src/llm/tools/skill_tool.h"
#include "tests/support/temp_folder.h"

namespace qm::llm {
namespace {
namespace fs = std::filesystem;

std::string text_of(const agent::ToolResult& r) {
  EXPECT_TRUE(r.has_value());
  std::string out;
  if (r)
    for (const auto& part : *r)
      if (const auto* text = std::get_if<providers::Text>(&part)) out += text->text;
  return out;
}

struct SkillToolTest : ::testing::Test {
  qm::test::TempFolder t{"skill-tool"};
  AgentConfig config;

  std::string add(const std::string& name, const std::string& folder, const std::optional<std::string>& md,
                  std::optional<std::string> description = std::nullopt) {
    fs::path file = t / folder / "SKILL.md";
    if (md) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << *md;
    }
    if (!config.skills) config.skills.emplace();
    config.skills->push_back(std::make_shared<const SkillRecord>(SkillRecord{name, file.string(), description}));
    return (t / folder).string();
  }
  agent::ToolResult call(const agent::Json& args) { return build_skill_tool(config)->call(args, agent::ToolContext{}); }
};

TEST_F(SkillToolTest, FindsByExactNameThenByTheOneCaseInsensitiveMatch) {
  const std::string exact = add("Notes", "a", "---\nname: Notes\n---\nExact body\n");
  add("notes", "b", "lower body");
  const std::string pdf = add("PDF", "c", "no front matter");
  add("Twin", "d", "x");
  add("TWIN", "e", "y");
  EXPECT_EQ(text_of(call({{"name", "Notes"}})), "Skill: Notes\nFolder: " + exact + "\n\nExact body\n");
  EXPECT_EQ(text_of(call({{"name", "pdf"}})), "Skill: PDF\nFolder: " + pdf + "\n\nno front matter");
  // Two entries equal ignoring case and none exactly: no answer.
  EXPECT_EQ(text_of(call({{"name", "twin"}})), "Unknown skill: twin. Available skills: Notes, notes, PDF, Twin, TWIN");
  EXPECT_FALSE(call({{"nome", "x"}}).has_value());
  EXPECT_FALSE(call(agent::Json::array()).has_value());
}

TEST_F(SkillToolTest, FilesGoneSinceTheTurnStarted) {
  add("Gone", "gone", std::nullopt);
  EXPECT_EQ(text_of(call({{"name", "Gone"}})), "Skill 'Gone' has no files on this device");
}

TEST_F(SkillToolTest, InstructionsAreCappedInCharacters) {
  std::string body;
  for (int i = 0; i < 100'005; ++i) body += "é";
  const std::string folder = add("Long", "long", "---\nname: Long\n---\n" + body);
  const std::string out = text_of(call({{"name", "Long"}}));
  const std::string head = "Skill: Long\nFolder: " + folder + "\n\n";
  ASSERT_EQ(out.rfind(head, 0), 0u);
  const std::string note = "\n\n[The instructions were cut at 100000 characters]";
  ASSERT_TRUE(out.ends_with(note));
  EXPECT_EQ(out.size() - head.size() - note.size(), 200'000u);  // 100,000 two-byte characters
  add("Short", "short", std::string(100'000, 'x'));
  EXPECT_FALSE(text_of(call({{"name", "Short"}})).ends_with(note));
}

TEST_F(SkillToolTest, DescriptionListsEachSkillShortened) {
  add("A", "a", "x", std::string(300, 'd'));
  add("B", "b", "x", "line one\nline two");
  add("C", "c", "x");
  auto tool = build_skill_tool(config);
  EXPECT_EQ(tool->name(), "skill");
  const std::string d = tool->description();
  EXPECT_EQ(d.rfind("Load the full instructions of a skill. Available skills:\n- A: ", 0), 0u);
  EXPECT_EQ(d.find("\n- A: " + std::string(121, 'd')), std::string::npos);
  EXPECT_NE(d.find("\n- B: line one"), std::string::npos);
  EXPECT_EQ(d.find("line one\nline two"), std::string::npos);
  EXPECT_TRUE(d.ends_with("\n- C"));
  EXPECT_EQ(tool->parameters()["required"], agent::Json::array({"name"}));
  config.skills.reset();
  EXPECT_EQ(build_skill_tool(config), nullptr);
}

}  // namespace
}  // namespace qm::llm
