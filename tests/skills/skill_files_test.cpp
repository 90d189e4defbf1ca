// Reading a skill's SKILL.md: only from inside its own folder, whatever links the folder holds,
// and the same in every run of the scan.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/skills/manifest.h"
#include "src/skills/reconcile.h"
#include "src/skills/skill_files.h"
#include "tests/support/temp_folder.h"

namespace qm::skills {
namespace {
namespace fs = std::filesystem;
using test::write_file;

constexpr std::string_view kSecret = "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n";

enum class Outcome { Read, Refused, Failed };

struct Case {
  std::string folder;
  Outcome outcome;
  std::string says;  // in the error text, or the text read
};

class SkillFiles : public ::testing::Test {
 protected:
  test::TempFolder t{"skill-files"};
  fs::path root = t / "skills";
  fs::path secret = t / "outside/id_rsa";

  void SetUp() override {
    write_file(secret, kSecret);
    write_file(t / "outside/linked/SKILL.md", "---\nname: linked\n---\nfrom elsewhere\n");

    write_file(root / "plain/SKILL.md", "---\nname: plain\n---\nplain body\n");
    write_file(root / "inside/docs/main.md", "---\nname: inside\n---\ninside body\n");
    fs::create_symlink("docs/main.md", root / "inside/SKILL.md");
    write_file(root / "absolute/x", "");
    fs::create_symlink(secret, root / "absolute/SKILL.md");
    write_file(root / "relative/x", "");
    fs::create_symlink("../../outside/id_rsa", root / "relative/SKILL.md");
    write_file(root / "hop/x", "");
    fs::create_symlink("next", root / "hop/SKILL.md");
    fs::create_symlink(secret, root / "hop/next");
    write_file(root / "sibling-skill/SKILL.md", "---\nname: sibling-skill\n---\n");
    write_file(root / "sibling/x", "");
    fs::create_symlink("../sibling-skill/SKILL.md", root / "sibling/SKILL.md");
    fs::create_directory_symlink(t / "outside/linked", root / "linked");
    fs::create_directories(root / "folder-named/SKILL.md");
    fs::create_directories(root / "fifo");
    ASSERT_EQ(::mkfifo((root / "fifo/SKILL.md").c_str(), 0600), 0);
    write_file(root / "bad-text/SKILL.md", "not \xff UTF-8");
  }
};

TEST_F(SkillFiles, SkillMdIsReadOnlyFromInsideItsFolder) {
  const Case cases[] = {
      {"plain", Outcome::Read, "plain body"},
      {"inside", Outcome::Read, "inside body"},  // a link that stays in the folder
      {"absolute", Outcome::Refused, "SKILL.md is a symbolic link that leads out of its skill folder"},
      {"relative", Outcome::Refused, "SKILL.md is a symbolic link that leads out of its skill folder"},
      {"hop", Outcome::Refused, "SKILL.md is a symbolic link that leads out of its skill folder"},
      {"sibling", Outcome::Refused, "SKILL.md is a symbolic link that leads out of its skill folder"},
      {"linked", Outcome::Refused, "the skill folder " + (root / "linked").string() + " is a symbolic link"},
      {"folder-named", Outcome::Failed, "not a regular file (directory)"},
      {"fifo", Outcome::Failed, "not a regular file (named pipe)"},
      {"missing", Outcome::Failed, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto read = read_skill_md(root / c.folder);
    if (c.outcome == Outcome::Read) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_NE(read->find(c.says), std::string::npos) << *read;
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().refused, c.outcome == Outcome::Refused);
    EXPECT_NE(read.error().text.find(c.says), std::string::npos) << read.error().text;
    EXPECT_EQ(read.error().text.find("secret"), std::string::npos);
  }
}

TEST_F(SkillFiles, TheScanSkipsRefusedSkillsInEveryRun) {
  // Run twice: a linked folder and a link out are left out both times, and neither counts as a
  // folder that merely failed to load (whose stored skill would be kept).
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ScanResult scan = scan_skill_dirs({{root, "claude"}});
    std::vector<std::string> found;
    for (const auto& f : scan.found) found.push_back(f.path);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"inside", "plain", "sibling-skill"}));
    for (const auto& f : scan.found) EXPECT_EQ(f.instructions.find("secret"), std::string::npos) << f.path;
    std::vector<std::string> unloaded;
    for (const auto& u : scan.unloaded) unloaded.push_back(u.path);
    std::sort(unloaded.begin(), unloaded.end());
    EXPECT_EQ(unloaded, (std::vector<std::string>{"bad-text"}));  // a real file problem, kept as such
  }
}

TEST_F(SkillFiles, AManifestIsNotBuiltThroughALinkedFolder) {
  auto m = build_files_manifest(root / "linked");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "the skill folder " + (root / "linked").string() + " is a symbolic link");
  // The link inside stays out of the manifest; the file it names is listed under its own path.
  auto inside = build_files_manifest(root / "inside");
  ASSERT_TRUE(inside) << inside.error();
  ASSERT_EQ(inside->size(), 1u);
  EXPECT_EQ((*inside)[0].path, "docs/main.md");
}

}  // namespace
}  // namespace qm::skills
