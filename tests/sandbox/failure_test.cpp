/*
 * Checks how the text of a failed command or a failed shell start becomes a cause and a message.
 * Classification takes raw output and returns a failure class with the line that shows it; the
 * notes turn such a class, or a grant of extra access, into bracketed text. Inputs are literal
 * strings and no sandbox is started. One test creates a real folder, because its answer depends on
 * whether this process can reach the path.
 */
#include <gtest/gtest.h>

#include "agent-core/tools/bash/sandbox/failure.h"
#include "tests/sandbox/fixture.h"

namespace qm::sandbox {
namespace {

using test::TempTree;
using C = SandboxFailureClass;

TEST(SandboxFailure, Classification) {
  // The caller decides which paths are sensitive. Here that means a path containing ".ssh", which
  // separates the two "Permission denied" cases below.
  auto sensitive = [](const fs::path& p) { return p.string().find(".ssh") != std::string::npos; };
  struct Case {
    std::string output;
    bool network_allowed;
    std::optional<SandboxFailure> want;
  };
  // 32 characters of message and 300 of padding make 332, so the expected cut at 240 falls inside
  // the padding.
  const std::string long_line = "touch: x: Read-only file system " + std::string(300, 'y');
  // The same curl line is a network failure only while network access is withheld. With two
  // candidate lines the ssh one is reported, although the mkdir line comes first. The reported
  // line loses its surrounding blanks and line ending. "Permission denied" alone is not enough:
  // ./build.sh gives no result.
  const Case cases[] = {
      {"curl: (6) Could not resolve host: example.com\n", false, SandboxFailure{C::Network, "curl: (6) Could not resolve host: example.com"}},
      {"curl: (6) Could not resolve host: example.com\n", true, std::nullopt},
      {"  touch: cannot touch 'x': Read-only file system  \r\n", false, SandboxFailure{C::Filesystem, "touch: cannot touch 'x': Read-only file system"}},
      {"mkdir: Operation not permitted\nssh: connect to host h: Network is unreachable", false,
       SandboxFailure{C::Network, "ssh: connect to host h: Network is unreachable"}},
      {"bash: ~/.ssh/config: Permission denied", false, SandboxFailure{C::Filesystem, "bash: ~/.ssh/config: Permission denied"}},
      {"bash: ./build.sh: Permission denied", false, std::nullopt},
      {"fatal: could not read Username for 'https://h': No such device", false,
       SandboxFailure{C::Credentials, "fatal: could not read Username for 'https://h': No such device"}},
      {long_line, false, SandboxFailure{C::Filesystem, long_line.substr(0, 240)}},
      {"plain failure", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = classify_sandbox_failure(c.output, c.network_allowed, sensitive);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.output;
    // The assertion above has matched both sides, so both are empty here, and going on would
    // dereference an empty optional.
    if (!got) continue;
    EXPECT_EQ(got->failure_class, c.want->failure_class) << c.output;
    EXPECT_EQ(got->line, c.want->line) << c.output;
  }
}

TEST(SandboxFailure, HostRefusedPathNeedsTheRefusalShape) {
  TempTree t;
  fs::path dir = t.dir("Desktop");
  // Reachable by this process: the sandbox is the cause, so no path is reported.
  EXPECT_EQ(find_host_refused_path("ls: cannot open directory '" + dir.string() + "': Operation not permitted", "/"),
            std::nullopt);
  // A read-only error is not the refusal looked for, even though the line names a target.
  EXPECT_EQ(find_host_refused_path("mkdir: x: Read-only file system", "/"), std::nullopt);
  EXPECT_EQ(find_host_refused_path("nothing here", "/"), std::nullopt);
}

TEST(SandboxFailure, NotesAndNeeds) {
  EXPECT_TRUE(grant_is_empty({}));
  // The braces fill the grant by position: write paths, network access, then running outside the
  // sandbox. The last flag alone makes a grant non-empty.
  EXPECT_FALSE(grant_is_empty({{}, false, true}));
  EXPECT_EQ(describe_sandbox_needs({{"/a", "/b"}, true, false}), "network access and write access to /a, /b");
  EXPECT_EQ(describe_sandbox_needs({{}, true, false}), "network access");
  EXPECT_EQ(describe_sandbox_needs({{"/a"}, false, false}), "write access to /a");
  // Running outside the sandbox already includes the other two grants, so the text mentions
  // neither the path nor the network.
  EXPECT_EQ(describe_sandbox_needs({{"/a"}, true, true}), "outside the sandbox");
  // The second argument says whether the user declined to run the command unconfined; the advice
  // against retrying appears only when it is true.
  EXPECT_EQ(sandbox_blocked_note(C::Network, false), "[sandbox: the OS sandbox blocked network access.]");
  EXPECT_EQ(sandbox_blocked_note(C::Credentials, true),
            "[sandbox: the OS sandbox blocked access to stored credentials (keychain or credential helper), and the "
            "user declined to run it outside the sandbox. Do not retry the same command; ask the user how to proceed.]");
  EXPECT_EQ(auto_mode_escalation_note({{}, true, false}),
            "[auto mode: this command ran with network access for this one execution. The shell was restarted for it "
            "and again after, so earlier cd/export state is gone.]");
  // Only the opening is compared, so the wording after it can change without failing this test.
  EXPECT_TRUE(auto_review_blocked_note(C::Filesystem)
                  .starts_with("[sandbox: the OS sandbox blocked a filesystem operation (a write outside the "
                               "workspace, or a protected path). Auto mode reported"));
  EXPECT_TRUE(host_refusal_note("/Users/u/Desktop").starts_with("[not the sandbox: the operating system refused access to /Users/u/Desktop for this app"));
}

TEST(SandboxFailure, StartFailuresOfTheSandbox) {
  // A namespace refusal gets an explanation with bubblewrap's own words in brackets, whichever of
  // the two wordings it uses. Another bwrap error, such as the missing source path, is passed on
  // without that explanation. A program that cannot be spawned has a message of its own, which
  // keeps the whole error. A plain timeout does not point to bubblewrap, so it gives nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Session ended during init (exit status 1: bwrap: setting up uid map: Permission denied)",
       "Sandbox could not start: bubblewrap cannot create its namespaces on this system (bwrap: setting up uid map: "
       "Permission denied). The command was not run."},
      {"Session ended during init (exit status 1: bwrap: No permissions to creating new namespace, likely because the "
       "kernel does not allow non-privileged user namespaces.)",
       "Sandbox could not start: bubblewrap cannot create its namespaces on this system (bwrap: No permissions to "
       "creating new namespace, likely because the kernel does not allow non-privileged user namespaces.). The "
       "command was not run."},
      {"Session ended during init (exit status 1: bwrap: Can't find source path /gone: No such file or directory)",
       "Sandbox could not start: bwrap: Can't find source path /gone: No such file or directory. The command was not "
       "run."},
      {"Failed to spawn bash: program not found: /opt/bwrap",
       "Sandbox could not start: the bubblewrap program could not be started (Failed to spawn bash: program not "
       "found: /opt/bwrap). The command was not run."},
      {"Session init timed out", std::nullopt},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(sandbox_start_failure(error), want) << error;
}

}  // namespace
}  // namespace qm::sandbox
