/*
 * Checks how a sandbox policy becomes something enforceable: which writable folders are accepted,
 * which paths are closed to reading, and how launch settings turn into a Bubblewrap command or a
 * Seatbelt profile with parameters. The tests inspect these values and do not run the resulting
 * command. Real folders are still created, because validation asks whether a root exists.
 */
#include <gtest/gtest.h>

#include "agent-core/tools/bash/sandbox/policy.h"
#include "agent-core/tools/bash/sandbox/seatbelt.h"
#include "tests/sandbox/fixture.h"

namespace qm::sandbox {
namespace {

using test::TempTree;

TEST(SandboxPolicy, WritableRootValidation) {
  TempTree t;
  fs::path dir = t.dir("d");
  fs::path file = t.file("f");
  fs::create_directory_symlink(dir, t.path("link"));
  struct Case {
    std::vector<fs::path> roots;
    std::string error;  // empty: valid
  };
  // Roots are checked in list order and the first bad one is reported: {missing, "/"} names the
  // missing folder, while {dir, "/"} gets past dir and names the filesystem root. A regular file
  // and a relative path share the message for a missing folder.
  const Case cases[] = {
      {{"/"}, "refusing to make the filesystem root writable"},
      {{dir, "/"}, "refusing to make the filesystem root writable"},
      {{t.path("missing")}, "writable root " + t.path("missing").string() + " is not an existing absolute directory"},
      {{file}, "writable root " + file.string() + " is not an existing absolute directory"},
      {{"relative/dir"}, "writable root relative/dir is not an existing absolute directory"},
      {{t.path("missing"), "/"}, "writable root " + t.path("missing").string() + " is not an existing absolute directory"},
  };
  for (const auto& c : cases) {
    auto r = validate_writable_roots(c.roots);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
  // A link to a root already listed is the same root.
  auto ok = validate_writable_roots({dir, t.path("link")});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, std::vector<fs::path>{dir});

  LaunchSettings launch{"bash", {}, dir, std::nullopt};
  SandboxPolicy p;
  // Wrapping checks the roots itself, so a policy that never went through validate_writable_roots
  // is refused with the same message.
  p.writable_roots = {"/"};
  auto wrapped = wrap_in_sandbox(Bubblewrap{"/usr/bin/bwrap"}, p, launch);
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().message(), "refusing to make the filesystem root writable");
}

// A denied folder holding a writable root stays denied around it; a user folder that is itself
// the working folder is the user's to work in; the application's folders open only for the
// exempt folders and the conversation's own scratch folder.
TEST(SandboxPolicy, ReadDenialsAroundTheWritableRoots) {
  TempTree t;
  fs::path home = t.dir("home");
  // This working folder lies inside .aws, which is closed to reading, so .aws needs an exception
  // and cannot be denied outright.
  fs::path aws_work = t.dir("home/.aws/project");
  fs::path kube = t.dir("home/.kube");
  fs::path app = t.dir("app"), other = t.dir("other");
  fs::path scratch = t.dir("app/sandbox-scratch/c1");
  fs::path history = t.dir("app/file-history");
  SandboxPolicy p;
  p.home_dir = home;
  p.protected_roots = {app, other};
  p.exempt_roots = {t.dir("app/skills")};
  p.scratch_dir = scratch;
  // The roots are passed as an argument; p.writable_roots stays empty in this test and plays no
  // part in the result.
  auto d = collect_read_denials(p, {aws_work, kube, other, scratch, history});
  auto has = [&](const fs::path& x) { return std::count(d.deny_paths.begin(), d.deny_paths.end(), x) > 0; };
  EXPECT_FALSE(has(home / ".aws"));  // denied around the working folder inside it, below
  EXPECT_FALSE(has(kube));           // the working folder itself
  EXPECT_TRUE(has(other)) << "an application root stays denied even when it is a writable root";
  EXPECT_TRUE(has(home / ".ssh"));
  EXPECT_TRUE(has("/etc/shadow"));
  EXPECT_TRUE(std::is_sorted(d.deny_paths.begin(), d.deny_paths.end()));
  using Exceptions = std::vector<std::pair<fs::path, std::vector<fs::path>>>;
  // Each entry pairs a denied folder with the folders reopened inside it, and the order counts in
  // this comparison. The .aws folder is here instead of in deny_paths because aws_work lies inside
  // it.
  EXPECT_EQ(d.deny_with_exceptions, (Exceptions{{home / ".aws", {aws_work}}, {app, {t.path("app/skills"), scratch}}}))
      << "the file-history root is no exception: only the conversation's scratch folder opens";
  EXPECT_EQ(d.deny_names.front(), ".env");
  // The size is asserted first, since indexing an empty vector is undefined behaviour. The final
  // dot makes this a prefix for names such as .env.local, while plain .env is held as an exact
  // name.
  ASSERT_EQ(d.deny_prefixes.size(), 1u);
  EXPECT_EQ(d.deny_prefixes[0].first, ".env.");
}

TEST(SandboxPolicy, WrapKeepsCwdAndEnvironmentAndAppendsTheShell) {
  TempTree t;
  fs::path work = t.dir("work");
  LaunchSettings launch{"bash", {"--noprofile"}, work, std::vector<std::pair<std::string, std::string>>{{"A", "1"}}};
  SandboxPolicy p;
  p.writable_roots = {work};
  auto w = wrap_in_sandbox(Bubblewrap{"/usr/bin/bwrap"}, p, launch).value();
  EXPECT_EQ(w.program, "/usr/bin/bwrap");
  EXPECT_EQ(w.cwd, work);
  EXPECT_EQ(w.env, launch.env);
  // Must come before the next check: end() - 3 is undefined on a shorter vector.
  ASSERT_GE(w.args.size(), 3u);
  // The "--" ends bubblewrap's own options. Without it "--noprofile" could be read as one of them
  // instead of reaching bash.
  EXPECT_EQ((std::vector<std::string>(w.args.end() - 3, w.args.end())),
            (std::vector<std::string>{"--", "bash", "--noprofile"}));
}

TEST(SandboxPolicy, DescribeSandbox) {
  // The third argument decides whether there are facts at all: when it is false the result is
  // nullopt, even with both folders given. The fourth is carried into the last field. A folder
  // that is absent is left out of the list.
  EXPECT_EQ(describe_sandbox("/w", "/s", false, true), std::nullopt);
  EXPECT_EQ(describe_sandbox("/w", std::nullopt, true, true), (SandboxFacts{{"/w"}, std::nullopt, true}));
  EXPECT_EQ(describe_sandbox(std::nullopt, "/s", true, false), (SandboxFacts{{"/s"}, std::nullopt, false}));
  EXPECT_EQ(describe_sandbox("/w", "/s", true, false), (SandboxFacts{{"/w", "/s"}, std::nullopt, false}));
}

TEST(SandboxPolicy, SmallHelpers) {
  EXPECT_EQ(join_with_slash("server", "tool"), "server/tool");
  // Only one plain path component is accepted. A separator, a space, "." or "..", an empty name
  // and non-ASCII bytes (here an accented e in UTF-8) give nullopt, not a cleaned-up name.
  for (const char* bad : {"", "a/b", ".", "a b", "caf\xC3\xA9", ".."})
    EXPECT_EQ(join_safe_component("/base", bad), std::nullopt) << bad;
  EXPECT_EQ(join_safe_component("/base", "turn-1_A"), fs::path("/base/turn-1_A"));
  EXPECT_TRUE(is_strict_descendant("/a/b", "/a"));
  EXPECT_FALSE(is_strict_descendant("/a", "/a"));
  // Paths are compared by component and not by character: "/ab" begins with "/a" but does not lie
  // inside it.
  EXPECT_FALSE(is_strict_descendant("/ab", "/a"));
  // The byte FF cannot occur in valid UTF-8, so it is shown as the replacement character U+FFFD,
  // which is EF BF BD when encoded.
  EXPECT_EQ(display_path(fs::path("/x/\xFF")), "/x/\xEF\xBF\xBD");
}

TEST(SeatbeltProfile, FixedBlocksAndEscapes) {
  ProfileParams params;
  SandboxPolicy p;
  std::string off = seatbelt_profile(p, {}, params);
  p.network_enabled = true;
  std::string on = seatbelt_profile(p, {}, params);
  // Base block 1,259 bytes; then 146 bytes of localhost rules, or 259 of full network.
  EXPECT_TRUE(off.substr(0, 1259).ends_with("(global-name \"com.apple.ocspd\"))\n"));
  // These offsets are byte counts, so an edit to the fixed text shifts them. The read denials
  // start at 1259 + 146 = 1405 with the network off, and at 1259 + 259 = 1518 with it on.
  EXPECT_TRUE(off.substr(1259, 146).ends_with("(allow network-bind (local ip \"localhost:*\"))\n"));
  EXPECT_TRUE(off.substr(1259 + 146).starts_with("(deny file-read*"));
  EXPECT_TRUE(on.substr(1259, 259).ends_with("(global-name \"com.apple.SystemConfiguration.configd\"))\n"));
  EXPECT_TRUE(on.substr(1259 + 259).starts_with("(deny file-read*"));
  EXPECT_EQ(on.find("localhost"), std::string::npos);
  EXPECT_EQ(escape_profile_regex(".env."), "\\.env\\.");
  EXPECT_EQ(escape_profile_regex("a(b)[c]{d}^$|?*+\\"), "a\\(b\\)\\[c\\]\\{d\\}\\^\\$\\|\\?\\*\\+\\\\");
  // The order of the two rules matters. Seatbelt lets the last matching rule decide, so with the
  // allow rule first .env.example would stay unreadable.
  EXPECT_NE(off.find("(deny file-read* (regex #\"/\\.env\\.[^/]+$\"))\n"
                     "(allow file-read* (regex #\"/\\.env\\.example$\"))\n"),
            std::string::npos);
}

TEST(SeatbeltProfile, ParameterNumberingAcrossPrefixes) {
  TempTree t;
  // Quotes, parentheses and a semicolon have a meaning in profile syntax, so this name would show
  // up a path pasted into the profile text.
  fs::path a = t.dir("a"), b = t.dir("b 'quoted' (x);");
  SandboxPolicy p;
  p.home_dir = t.dir("home");
  auto roots = validate_writable_roots({a, b}).value();
  ProfileParams params;
  std::string profile = seatbelt_profile(p, roots, params);
  std::vector<std::string> names;
  for (const auto& [n, _] : params) names.push_back(n);
  // Index 21 is read below, so at least 22 entries are needed.
  ASSERT_GT(names.size(), 21u);
  // One counter runs across the prefixes, so the number in a name is also its index in params:
  // writable roots at 0 and 1, write denials from 2, anchors from 17, read denials from 21. Adding
  // or removing an entry shifts the names after it.
  EXPECT_EQ(names[0], "WRITABLE_ROOT_0");
  EXPECT_EQ(names[1], "WRITABLE_ROOT_1");
  EXPECT_EQ(names[2], "WRITE_DENY_2");
  EXPECT_EQ(names[12], "WRITE_DENY_12");
  EXPECT_EQ(params[12].second, p.home_dir.value() / ".gitconfig");
  // The entries for the writable roots follow those for the home folder, from the hooks of a at 13
  // to the config of b at 16.
  EXPECT_EQ(params[13].second, a / ".git/hooks");
  EXPECT_EQ(params[16].second, b / ".git/config");
  EXPECT_EQ(names[17], "ANCHOR_17");
  EXPECT_EQ(names[18], "GIT_ANCHOR_18");
  EXPECT_EQ(names[20], "GIT_ANCHOR_20");
  EXPECT_TRUE(names[21].starts_with("READ_DENY_21"));
  EXPECT_EQ(profile.find("quoted"), std::string::npos);  // paths travel only as parameters
  auto args = seatbelt_args(p, roots);
  // The profile text follows "-p" at index 1, and each "-D" then binds one NAME=path. The closing
  // "--" leaves room for the shell command to be appended.
  EXPECT_EQ(args[0], "-p");
  EXPECT_EQ(args[2], "-D");
  EXPECT_EQ(args[3], "WRITABLE_ROOT_0=" + a.string());
  EXPECT_EQ(args.back(), "--");
}

}  // namespace
}  // namespace qm::sandbox
