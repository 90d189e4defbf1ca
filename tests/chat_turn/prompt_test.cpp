// System-prompt additions of a turn and the image-attachment note.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/chat/turn/prompt_additions.h"
#include "src/chat/turn/turn.h"
#include "src/chat/turn/visual_output.h"
#include "src/db/catalog/settings.h"
#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

// Each flag combination pins the exact byte count of the guidance, so a reworded sentence or a
// changed line ending shows up as a wrong number. The flags do not simply add up: charts adds 2944
// bytes in each combination and latex takes 21 away (466 to 445), but mermaid adds 124 without svg
// (466 to 590) and 161 with it (1743 to 1904), so the two together bring 37 bytes of their own.
// When the text is edited on purpose, recount the whole table.
TEST(VisualOutputGuidance, LengthsOfEveryFlagCombination) {
  struct Case {
    bool svg, mermaid, latex, charts;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {false, false, false, false, 466}, {false, false, false, true, 3410}, {false, false, true, false, 445},
      {false, false, true, true, 3389},  {false, true, false, false, 590},  {false, true, false, true, 3534},
      {false, true, true, false, 569},   {false, true, true, true, 3513},   {true, false, false, false, 1743},
      {true, false, false, true, 4687},  {true, false, true, false, 1722},  {true, false, true, true, 4666},
      {true, true, false, false, 1904},  {true, true, false, true, 4848},   {true, true, true, false, 1883},
      {true, true, true, true, 4827},
  };
  for (const auto& c : cases) {
    const auto text = visual_output_guidance({c.svg, c.mermaid, c.latex, c.charts});
    EXPECT_EQ(text.size(), c.length) << c.svg << c.mermaid << c.latex << c.charts;
  }
  const auto all = visual_output_guidance({});
  // The closing line break is CR LF, and both of its bytes count in the sizes above.
  EXPECT_TRUE(all.ends_with("never inside a list.\r\n"));
  const auto no_svg = visual_output_guidance({false, true, true, false});
  // With svg off the word must not occur anywhere, including in the mermaid and latex parts that
  // remain.
  EXPECT_EQ(no_svg.find("svg"), std::string::npos);
}

// An enabled shell decides the last line whether or not writing is on, writing alone gives the
// shorter rule, and with neither there is no section at all, even when a directory is set.
TEST(FilesSection, RuleLineFollowsTheEnabledTools) {
  struct Case {
    std::optional<std::string> dir;
    bool writing, shell;
    // An absent value means that no section is expected.
    std::optional<std::string> ends_with;
  };
  const std::vector<Case> cases = {
      {"C:\\work", true, false, "Do not leave scratch or intermediate files behind."},
      {std::nullopt, false, true, "in $TMPDIR, not next to the user's files."},
      {std::nullopt, true, true, "in $TMPDIR, not next to the user's files."},
      {"/w", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto section = build_files_section(c.dir, c.writing, c.shell);
    // ASSERT rather than EXPECT, because the ending is dereferenced below and must be present
    // whenever the section is.
    ASSERT_EQ(section.has_value(), c.ends_with.has_value());
    if (!section) continue;
    EXPECT_TRUE(section->starts_with("## Files\n\n- "));
    EXPECT_TRUE(section->ends_with(*c.ends_with)) << *section;
    // An empty optional compares unequal to the string, so the rows without a directory also check
    // that no path slips into the text.
    EXPECT_EQ(section->find("(C:\\work)") != std::string::npos, c.dir == "C:\\work");
    EXPECT_EQ(section->find("no working directory") != std::string::npos, !c.dir);
  }
}

// Two of the five references survive. "files/.." and "/" yield no usable file name, and the byte
// 0xff makes the last path invalid UTF-8; these entries are dropped without an error. Both slash
// styles split a path, so C:\data\files\y.jpg is listed as y.jpg.
TEST(ImageAttachmentNote, ListsEscapedNamesAndStoredFileNames) {
  auto refs = collect_image_references({{"a<b>\"c&amp;", "files/x.png"},
                                        {"win", "C:\\data\\files\\y.jpg"},
                                        {"none", "files/.."},
                                        {"root", "/"},
                                        {"bad", std::string("files/\xff.png")}});
  ASSERT_EQ(refs.size(), 2u);
  const auto note = build_image_attachment_note(refs, true);
  EXPECT_EQ(note,
            "<image_attachments note=\"This model cannot view image pixels directly. Each attached image is preserved "
            "at its path; use the read tool on a path (optionally with the question argument to inspect it via the "
            "vision model).\">\n"
            "<image name=\"a&lt;b&gt;&quot;c&amp;amp;\" path=\"attachment://x.png\" />\n"
            "<image name=\"win\" path=\"attachment://y.jpg\" />\n"
            "</image_attachments>");
  EXPECT_EQ(build_image_attachment_note({}, false), "");
}

// The pool is declared after the folder and so is destroyed before it, which lets go of the
// database before its folder object ends.
TEST(PromptAdditions, RenderSettingsAndDisabledTools) {
  qm::test::TempFolder dir;
  auto pool = db::open_pool((dir.path() / "d.db").string());
  auto conn = pool->acquire();
  db::schema::run_migrations(*conn);
  conn->execute("INSERT INTO settings (key, value, updated_at) VALUES ('render_svg_figures', 'false', 't')");
  // The value is compared exactly: lower-case 'false' switches the svg part off, while 'False'
  // switches nothing off. That is why the expected guidance below has svg as its one disabled
  // flag.
  conn->execute("INSERT INTO settings (key, value, updated_at) VALUES ('render_openui_blocks', 'False', 't')");

  std::string prompt = "base";
  append_prompt_additions(prompt, {}, &*conn);
  EXPECT_EQ(prompt, "base\n\n" + visual_output_guidance({false, true, true, true}));

  PromptAdditionInputs disabled;
  disabled.tools_disabled = true;
  std::string untouched = "base";
  append_prompt_additions(untouched, disabled, &*conn);
  EXPECT_EQ(untouched, "base");

  std::string notes;
  disabled.has_skills = true;
  disabled.has_mcp_tool_use = true;
  // The notes on skills and MCP tools do not depend on tools_disabled, and this path has to work
  // with a null connection. The blank line in front is added even when the prompt is still empty.
  append_prompt_additions(notes, disabled, nullptr);
  EXPECT_TRUE(notes.starts_with("\n\nWhen a task matches one of the available skills"));
  EXPECT_NE(notes.find("\n\nExternal tools are available from connected MCP servers."), std::string::npos);
}

}  // namespace
}  // namespace qm::chat


namespace qm::chat {
namespace {

// A directory that does not exist is still named in the section and counts as no repository, and
// without a directory the text ends right after the date.
TEST(EnvironmentSection, DirectoryLinesAndGitMark) {
  qm::test::TempFolder dir;
  const auto plain = dir.path() / "plain";
  const auto with_git_file = dir.path() / "worktree";
  const auto with_git_dir = dir.path() / "repo";
  std::filesystem::create_directories(plain);
  std::filesystem::create_directories(with_git_file);
  std::filesystem::create_directories(with_git_dir / ".git");
  // A linked git worktree has a .git file where a plain repository has a .git folder, so both
  // forms must count as a repository.
  std::ofstream(with_git_file / ".git") << "gitdir: elsewhere\n";
  struct Case {
    std::optional<std::string> dir;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {plain.string(), "\n- Working directory: " + plain.string() + "\n- Is directory a git repo: no"},
      {with_git_file.string(), "\n- Working directory: " + with_git_file.string() + "\n- Is directory a git repo: yes"},
      {with_git_dir.string(), "\n- Working directory: " + with_git_dir.string() + "\n- Is directory a git repo: yes"},
      {"/no/such/dir", "\n- Working directory: /no/such/dir\n- Is directory a git repo: no"},
  };
  const std::string head =
      "\n\nYou are running on model openai/gpt-x\n\n## Environment\n\n- Platform: linux\n- Today's date: ";
  // "Thu Dec 17 2026": A = upper-case letter, a = lower-case letter, 9 = digit.
  const std::string date_shape = "Aaa Aaa 99 9999";
  // The date comes from the running clock, so its shape is compared instead of its value. A
  // character that is not A, a or 9 stands for itself, here the spaces. The day takes two digits,
  // so the seventh has to be written 07.
  auto fits = [](char c, char shape) {
    if (shape == 'A') return c >= 'A' && c <= 'Z';
    if (shape == 'a') return c >= 'a' && c <= 'z';
    if (shape == '9') return c >= '0' && c <= '9';
    return c == shape;
  };
  for (const auto& c : cases) {
    const auto text = build_environment_section("openai", "gpt-x", c.dir);
    ASSERT_TRUE(text.starts_with(head)) << text;
    // Stops here if the text is too short, since the indexing and the substr below rely on this
    // length.
    ASSERT_GE(text.size(), head.size() + date_shape.size());
    for (std::size_t i = 0; i < date_shape.size(); ++i) EXPECT_TRUE(fits(text[head.size() + i], date_shape[i])) << text;
    EXPECT_EQ(text.substr(head.size() + date_shape.size()), c.tail);
  }
}

}  // namespace
}  // namespace qm::chat
