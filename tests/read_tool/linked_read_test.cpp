// A second name (hard link) of a read-blocked file is refused by its identity; other linked
// files read as before.
#include <unistd.h>

#include "agent-core/judgment/permission/linked_files.h"
#include "tests/read_tool/read_support.h"
#include "tests/support/env_guard.h"

namespace qm::agent::read::test {
namespace {

namespace fs = std::filesystem;

// Each link has a harmless name, so a check of the requested path alone would let it through. The
// refusal has to come from finding that the file is the same one as a blocked name.
TEST(ReadLinked, ASecondNameOfABlockedFileIsRefused) {
  TempDir root;
  // HOME points into the temporary tree so that ~/.ssh means the key written below and not the
  // real user's directory.
  qm::test::EnvGuard home("HOME", (root.path() / "home").string());
  const fs::path work = root.mkdir("home/work");
  const fs::path key = root.write("home/.ssh/id_rsa", "PRIVATE KEY\n");
  const fs::path env = root.write("home/work/.env", "TOKEN=abc\n");
  const fs::path nested_secret = root.write("home/work/deploy/secrets.yaml", "password: x\n");
  const fs::path plain = root.write("home/work/plain.txt", "hello\n");
  const fs::path elsewhere = root.mkdir("elsewhere");
  // This file lies outside both HOME and the workspace, and the only tie to the link is their
  // shared directory.
  const fs::path elsewhere_env = root.write("elsewhere/.env", "OTHER=1\n");

  ReadToolOptions o;
  o.workspace = work;
  // The read tool gets the identity check through this option, so the test exercises the real
  // permission function together with the read.
  o.linked_block = permission::linked_read_block;
  struct Case {
    const char* name;
    fs::path target;
    fs::path link;
    std::string refusal;  // empty: the read goes through
  };
  // The last case has two names as well but no blocked one, which shows that a link count above
  // one is not itself a reason to refuse.
  const std::vector<Case> cases = {
      {"a key under ~/.ssh", key, work / "notes.txt", "Read blocked: cloud and tool credentials (~/.ssh)"},
      {"the workspace's .env", env, work / "sub" / "config.txt", "Read blocked: secrets file (.env)"},
      {"a secret name deep in the workspace", nested_secret, work / "copy.txt", "Read blocked: secrets file (secrets.yaml)"},
      {"a .env beside the link, outside the workspace", elsewhere_env, elsewhere / "env.txt",
       "Read blocked: secrets file (.env)"},
      {"an ordinary file with two names", plain, work / "plain-too.txt", ""},
  };
  for (const auto& c : cases) {
    // Needed for work/sub, which does not exist yet; for the other cases it changes nothing.
    fs::create_directories(c.link.parent_path());
    // A hard link cannot cross file systems, so targets and links all live under the one temporary
    // root.
    ASSERT_EQ(::link(c.target.c_str(), c.link.c_str()), 0) << c.name;
    auto r = read_path(c.link, Json::object(), o);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok) << c.name << ": " << r.text;
    } else {
      EXPECT_FALSE(r.ok) << c.name << ": " << r.text;
      // The message gives the rule that matched the blocked name, then the link path that was
      // asked for.
      EXPECT_EQ(r.text, c.refusal + " (reached through the hard link " + c.link.string() + ")") << c.name;
    }
  }
  // Without a second name the identity is not looked at: the same text reads.
  EXPECT_TRUE(read_path(root.write("home/work/single.txt", "TOKEN=abc\n"), Json::object(), o).ok);
}

}  // namespace
}  // namespace qm::agent::read::test
