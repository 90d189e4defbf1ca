// The options that make a reading command write, delete, run a program or change settings, per
// program the analysis knows, and how they reach the write and deletion targets.
#include <gtest/gtest.h>

#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/judgment/bash/writing_options.h"
#include "tests/support/temp_folder.h"

#include <algorithm>

namespace qm::bash {
namespace {

using Eff = OptionEffectKind;

// The option's own text is left out, so a row fixes only what happens and to what.
struct Expect {
  Eff kind;
  std::string target;
};

// Text for failure messages only: the kind appears as its number, then the option and the quoted
// target, so that an empty target can still be seen.
std::string show(const std::vector<OptionEffect>& effects) {
  std::string out;
  for (const auto& e : effects)
    out += "[" + std::to_string(static_cast<int>(e.kind)) + " " + e.option + " '" + e.target + "']";
  return out;
}

// What a target holds depends on the kind: a path for writes and deletions, a key for git
// configuration, the program or setting for something run. It is empty when the effect is certain
// but names nothing definite, as with "git grep -O foo".
TEST(WritingOptions, EachKnownProgramsWritingUses) {
  // A command can have several effects. "find /tmp/old -type f -exec rm -f {} +" runs rm and also
  // deletes under /tmp/old, while -execdir grep only runs a program. A find without a start path
  // works on the current folder, so "find -L -name x -delete" deletes ".".
  struct Case {
    const char* command;
    // An empty list is a claim too: the command only reads. Those rows guard against false
    // matches, such as --output-indicator-new taken for --output, or the letters w and e in
    // 's/west/east/g' taken for sed's write and run flags.
    std::vector<Expect> effects;  // in order; kinds and targets
  };
  // Option forms are read as the programs read them. In "sort -ro/tmp/s in" the o ends the cluster
  // and takes the rest, /tmp/s, as its value; --outp is accepted as a shortened --output; "tar
  // xzf" needs no dash and, without -C, writes to ".". Setting a git key through config counts
  // whatever the key, and --global adds the file written, but with -c only a key that can run code
  // does: color.ui is a mere settings change. An awk program that prints to a file is reported as
  // running a program, not as a write to that file.
  const std::vector<Case> cases = {
      // git: diff output, archives, bundles, worktrees, pagers and upload programs
      {"git log -1 --output=/tmp/x/log.txt", {{Eff::WritesFile, "/tmp/x/log.txt"}}},
      {"git log -1 --output /tmp/x/log.txt --oneline", {{Eff::WritesFile, "/tmp/x/log.txt"}}},
      {"git --no-pager diff --output=\"$HOME/.bashrc\"", {{Eff::WritesFile, "$HOME/.bashrc"}}},
      {"git -C sub show HEAD --output=o.txt", {{Eff::WritesFile, "o.txt"}}},
      {"git diff-tree -p HEAD --output=d", {{Eff::WritesFile, "d"}}},
      {"git format-patch -o /tmp/p HEAD~1", {{Eff::WritesFile, "/tmp/p"}}},
      {"git archive -o out.tar HEAD", {{Eff::WritesFile, "out.tar"}}},
      {"git archive --exec=/tmp/x --remote=r HEAD", {{Eff::RunsProgram, "/tmp/x"}}},
      {"git grep -O foo", {{Eff::RunsProgram, ""}}},
      {"git ls-remote --upload-pack='touch /tmp/p' origin", {{Eff::RunsProgram, "touch /tmp/p"}}},
      {"git bundle create ../all.bundle --all", {{Eff::WritesFile, "../all.bundle"}}},
      {"git worktree add ../side main", {{Eff::WritesFile, "../side"}}},
      {"git worktree remove ../side", {{Eff::Deletes, "../side"}}},
      {"git submodule foreach 'rm -rf .'", {{Eff::RunsProgram, ""}}},
      {"git --exec-path=/tmp/bin status", {{Eff::RunsProgram, "/tmp/bin"}}},
      // git configuration: set through config, remote, -c and --config-env
      {"git config core.hooksPath .hooks", {{Eff::ChangesGitConfig, "core.hooksPath"}}},
      {"git -C sub config --local core.fsmonitor ./x", {{Eff::ChangesGitConfig, "core.fsmonitor"}}},
      {"git config set user.name me", {{Eff::ChangesGitConfig, "user.name"}}},
      {"git config --unset alias.co", {{Eff::ChangesGitConfig, "alias.co"}}},
      {"git config --global core.pager less", {{Eff::ChangesGitConfig, "core.pager"}, {Eff::WritesFile, "~/.gitconfig"}}},
      {"git config --file /tmp/c x.y z", {{Eff::ChangesGitConfig, "x.y"}, {Eff::WritesFile, "/tmp/c"}}},
      {"git config --edit", {{Eff::ChangesGitConfig, ""}}},
      {"git remote add up https://x.example/r.git", {{Eff::ChangesGitConfig, "remote.up"}}},
      {"git -c core.hooksPath=/tmp/h checkout main", {{Eff::ChangesGitConfig, "core.hooksPath"}}},
      {"git --config-env=core.sshCommand=CMD fetch", {{Eff::ChangesGitConfig, "core.sshCommand"}}},
      {"git -c color.ui=always log", {{Eff::ChangesSettings, "color.ui"}}},
      // find: deletion of its start paths, commands it runs, files it prints to
      {"find /tmp/old -delete", {{Eff::Deletes, "/tmp/old"}}},
      {"find a b -name '*.o' -delete", {{Eff::Deletes, "a"}, {Eff::Deletes, "b"}}},
      {"find -L -name x -delete", {{Eff::Deletes, "."}}},
      {"find /tmp/old -type f -exec rm -f {} +", {{Eff::RunsProgram, "rm"}, {Eff::Deletes, "/tmp/old"}}},
      {"find . -execdir grep -l x {} \\;", {{Eff::RunsProgram, "grep"}}},
      {"find . -ok /bin/rm {} ';'", {{Eff::RunsProgram, "rm"}, {Eff::Deletes, "."}}},
      {"find . -okdir touch {} \\;", {{Eff::RunsProgram, "touch"}}},
      {"find . -name x -fprint /tmp/list", {{Eff::WritesFile, "/tmp/list"}}},
      {"find . -fprint0 l0 -fls l1 -fprintf l2 '%p'", {{Eff::WritesFile, "l0"}, {Eff::WritesFile, "l1"}, {Eff::WritesFile, "l2"}}},
      // sort, uniq
      {"sort -o /tmp/s.txt in.txt", {{Eff::WritesFile, "/tmp/s.txt"}}},
      {"sort -ro/tmp/s in", {{Eff::WritesFile, "/tmp/s"}}},
      {"sort --output=s in", {{Eff::WritesFile, "s"}}},
      {"sort --outp s in", {{Eff::WritesFile, "s"}}},
      {"sort -k 2 -t , --compress-program=gzip in", {{Eff::RunsProgram, "gzip"}}},
      {"uniq in.txt /tmp/out.txt", {{Eff::WritesFile, "/tmp/out.txt"}}},
      // sed: in place, the w and e commands and flags; awk programs that run or write
      {"sed -i 's/a/b/' f1 f2", {{Eff::WritesFile, "f1"}, {Eff::WritesFile, "f2"}}},
      {"sed -ni.bak -e 1p f", {{Eff::WritesFile, "f"}}},
      {"sed --in-place=.orig 's/x/y/g' f", {{Eff::WritesFile, "f"}}},
      {"sed 's/a/b/w /tmp/w.txt' f", {{Eff::WritesFile, "/tmp/w.txt"}}},
      {"sed -n '/x/w out.txt' f", {{Eff::WritesFile, "out.txt"}}},
      {"sed '1e id' f", {{Eff::RunsProgram, "id"}}},
      {"sed 's/.*/id/e' f", {{Eff::RunsProgram, ""}}},
      {"sed -f script.sed f", {{Eff::RunsProgram, ""}}},
      {"awk 'BEGIN { system(\"id\") }'", {{Eff::RunsProgram, ""}}},
      {"awk '{ print > \"/tmp/o\" }' f", {{Eff::RunsProgram, ""}}},
      {"gawk -f prog.awk f", {{Eff::RunsProgram, ""}}},
      // tar: every mode but listing and comparing writes
      {"tar -xf a.tar -C /tmp/x", {{Eff::WritesFile, "/tmp/x"}}},
      {"tar xzf a.tgz", {{Eff::WritesFile, "."}}},
      {"tar -czf /tmp/a.tgz src", {{Eff::WritesFile, "/tmp/a.tgz"}}},
      {"tar -tf a.tar --to-command=sh", {{Eff::RunsProgram, "sh"}}},
      // network clients: the files they save
      {"curl -s -o /tmp/page https://example.org", {{Eff::WritesFile, "/tmp/page"}}},
      {"curl -sD /tmp/h -c /tmp/j https://example.org", {{Eff::WritesFile, "/tmp/h"}, {Eff::WritesFile, "/tmp/j"}}},
      {"curl -K cfg https://example.org", {{Eff::RunsProgram, "cfg"}}},
      {"wget -O /tmp/x https://example.org", {{Eff::WritesFile, "/tmp/x"}}},
      {"wget -P /tmp/d https://example.org", {{Eff::WritesFile, "/tmp/d"}}},
      // package managers, containers, clusters, the clock
      {"pip --log /tmp/pip.log list", {{Eff::WritesFile, "/tmp/pip.log"}}},
      {"pip3 config set global.index-url x", {{Eff::ChangesSettings, ""}}},
      {"npm config set registry x", {{Eff::WritesFile, "~/.npmrc"}}},
      {"npm audit fix", {{Eff::ChangesSettings, ""}}},
      {"npm pack --pack-destination /tmp/p", {{Eff::WritesFile, "/tmp/p"}}},
      {"docker image save -o /tmp/i.tar img", {{Eff::WritesFile, "/tmp/i.tar"}}},
      {"podman export --output=/tmp/c.tar c1", {{Eff::WritesFile, "/tmp/c.tar"}}},
      {"docker cp c1:/etc/passwd /tmp/p", {{Eff::WritesFile, "/tmp/p"}}},
      {"kubectl cp ns/pod:/x /tmp/x", {{Eff::WritesFile, "/tmp/x"}}},
      {"kubectl config use-context prod", {{Eff::WritesFile, "~/.kube/config"}}},
      {"rg --pre ./conv foo", {{Eff::RunsProgram, "./conv"}}},
      {"date -s 2020-01-01", {{Eff::ChangesSettings, "2020-01-01"}}},
      {"cargo --config 'target.x.runner=\"sh\"' tree", {{Eff::RunsProgram, "target.x.runner=\"sh\""}}},
      {"apt -o APT::Update::Pre-Invoke::=id list", {{Eff::RunsProgram, "APT::Update::Pre-Invoke::=id"}}},
      {"dnf --setopt=x=y list", {{Eff::RunsProgram, "x=y"}}},
      // reading uses: nothing
      {"git log -1 --oneline", {}},
      {"git diff --output-indicator-new=+ HEAD", {}},
      {"git config --get user.name", {}},
      {"git config user.name", {}},
      {"git config get core.hooksPath", {}},
      {"git config -l", {}},
      {"git remote -v", {}},
      {"git worktree list", {}},
      {"find . -name '*.h' -print", {}},
      {"sort -k2 -u in.txt", {}},
      {"uniq -c in.txt", {}},
      {"sed -n '1,10p' f", {}},
      {"sed 's/west/east/g' f", {}},
      {"awk '{ print $1 }' f", {}},
      {"tar -tzf a.tgz", {}},
      {"curl -s https://example.org", {}},
      {"kubectl get pods -o json", {}},
      {"kubectl config view", {}},
      {"npm config get registry", {}},
      {"pip list", {}},
      {"docker images", {}},
      {"date +%s", {}},
      {"rg -n foo src", {}},
      {"ls -la", {}},
  };
  for (const auto& c : cases) {
    auto effects = simple_command_effects(c.command);
    // The sizes must agree before the loop below indexes both lists. A mismatch ends the whole
    // test, so later rows are not tried.
    ASSERT_EQ(effects.size(), c.effects.size()) << c.command << " " << show(effects);
    for (std::size_t i = 0; i < effects.size(); ++i) {
      // These two checks do not stop the test, so one run shows every wrong kind and target in
      // lists of the right length.
      EXPECT_EQ(effects[i].kind, c.effects[i].kind) << c.command << " " << show(effects);
      EXPECT_EQ(effects[i].target, c.effects[i].target) << c.command << " " << show(effects);
    }
  }
}

TEST(WritingOptions, GitKeysThatRunCode) {
  // Keys match without regard to case, and the middle part may be any name, as in
  // filter.lfs.smudge. That part can hold dots itself: in "includeIf.gitdir:~/w/.path" the section
  // ends at the first dot and the variable starts after the last. The include keys count because
  // an included file can set any of the others.
  for (const char* key : {"core.hooksPath", "CORE.HOOKSPATH", "core.fsmonitor", "core.sshCommand", "core.pager",
                          "core.editor", "core.askPass", "alias.co", "pager.log", "diff.external",
                          "diff.pdf.textconv", "diff.x.command", "filter.lfs.smudge", "merge.x.driver",
                          "include.path", "includeIf.gitdir:~/w/.path", "credential.helper", "gpg.program",
                          "sequence.editor", "init.templateDir", "submodule.s.update", "uploadpack.packObjectsHook",
                          "remote.origin.uploadpack"})
    EXPECT_TRUE(git_config_key_runs_code(key)) << key;
  // hooksPath without its section is not a key that runs code, and an empty key is answered with
  // false.
  for (const char* key : {"user.name", "user.email", "color.ui", "core.autocrlf", "pull.rebase", "hooksPath", ""})
    EXPECT_FALSE(git_config_key_runs_code(key)) << key;
}

TEST(WritingOptions, ReachWriteAndDeletionTargets) {
  // Effects are gathered from every simple command in the line, so both sides of && contribute.
  EXPECT_EQ(write_targets("git log -1 --output=/tmp/x/l.txt && sort -o s.txt in"),
            (std::vector<std::string>{"/tmp/x/l.txt", "s.txt"}));
  // Redirections come before files named by options.
  EXPECT_EQ(write_targets("echo a > f && find . -fprint list"), (std::vector<std::string>{"f", "list"}));
  // The operands of rm come first although find stands earlier in the line, so the order of the
  // result is not the order of the command.
  EXPECT_EQ(deletion_targets("find /tmp/old -delete; rm x"), (std::vector<std::string>{"x", "/tmp/old"}));
  // The target is find's start path, not the {} that rm is given.
  EXPECT_EQ(deletion_targets("find /tmp/old -exec rm {} \\;"), std::vector<std::string>{"/tmp/old"});

  // An existing folder outside the workspace deleted through find is an outside deletion as
  // rm's is; every deleted path outside is listed.
  qm::test::TempFolder root;
  // The folders must really exist, because a missing path is not reported as an outside deletion.
  fs::create_directories(root.path() / "ws");
  fs::create_directories(root.path() / "old");
  fs::create_directories(root.path() / "older");
  const auto ws = root.path() / "ws";
  const std::string old = (root.path() / "old").string();
  // This name begins with the whole of the other one, so paths have to be compared by their parts
  // or in full, not by a shared beginning.
  const std::string older = (root.path() / "older").string();
  EXPECT_EQ(first_deletion_outside_roots("find " + old + " -delete", ws, std::nullopt, {}), fs::path(old));
  // The start path is the workspace itself, which counts as inside.
  EXPECT_EQ(first_deletion_outside_roots("find . -delete", ws, std::nullopt, {}), std::nullopt);
  // The first folder is given twice but listed once, at its first place.
  EXPECT_EQ(deletions_outside_roots("rm -rf " + old + " " + older + " " + old, ws, std::nullopt, {}),
            (std::vector<fs::path>{old, older}));
}

TEST(WritingOptions, ShellWords) {
  EXPECT_EQ(shell_words("sed -e 's/a b/c/' \"x y\" z\\ w"),
            (std::vector<std::string>{"sed", "-e", "s/a b/c/", "x y", "z w"}));
  // The command holds \; and the word must come out as a bare semicolon, the mark that ends find's
  // -exec.
  EXPECT_EQ(shell_words("find . -exec rm {} \\;"), (std::vector<std::string>{"find", ".", "-exec", "rm", "{}", ";"}));
  EXPECT_EQ(shell_words("  "), std::vector<std::string>{});
  // An empty quoted word is kept, since dropping it would shift the operands after it.
  EXPECT_EQ(shell_words("a ''"), (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace qm::bash
