// The compiled sensitive-path matcher a folder search uses gives, for every path, the answer of
// the per-path check it stands in for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-core/judgment/permission/path_policy.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;

// Homes written untidily (a trailing and a doubled separator), an application folder with an
// exempt folder inside it, and an absolute pattern whose real location lies elsewhere.
PathPolicy untidy_policy() {
  PathPolicy p;
  p.homes = {"/home/u/", "/r//u"};
  p.protected_roots = {"/data/app", "/srv/app/"};
  p.exempt_roots = {"/data/app/skills", "/elsewhere/skills"};
  p.absolute_real_locations = {{"/etc/shadow", fs::path("/private/etc/shadow")}, {"/etc/gshadow", std::nullopt}};
  return p;
}

TEST(SensitivePathMatcher, AgreesWithThePerPathCheckOnATable) {
  const PathPolicy policy = untidy_policy();
  const SensitivePathMatcher matcher(policy);
  struct Case {
    const char* path;
    bool sensitive;
  };
  const Case cases[] = {
      // Sensitive folders, themselves and what lies inside them.
      {"/home/u/.ssh", true},
      {"/home/u/.ssh/id_rsa", true},
      {"/home/u/.ssh/deep/er/known_hosts", true},
      {"/r/u/.aws/credentials", true},
      {"/home/u/.config/gcloud/x.json", true},
      {"/home/u/.local/share/keyrings/login.keyring", true},
      {"/data/app/db.sqlite", true},
      {"/srv/app/logs/today.log", true},
      {"/private/etc/shadow", true},
      {"/etc/shadow", true},
      {"/etc/gshadow", true},
      // Sensitive file names inside ordinary folders.
      {"/home/u/project/.env", true},
      {"/home/u/project/.env.local", true},
      {"/home/u/project/sub/credentials.json", true},
      {"/tmp/x/secrets.yml", true},
      {"relative/.envrc", true},
      {".env", true},
      // A category that guards writes only still leaves the file out of a search.
      {"/home/u/.bashrc", true},
      // Ordinary files, also inside folders named like secret files, and near misses.
      {"/home/u/project/.env.example", false},
      {"/home/u/project/.env.", false},
      {"/home/u/project/env", false},
      {"/home/u/project/secrets.yml/inner.txt", false},
      {"/home/u/project/.env/notes.txt", false},
      {"/home/u/project/src/main.c", false},
      {"/home/u/.sshx/file", false},
      {"/home/u/.config/gcloudx", false},
      {"/home/u", false},
      {"/home/uu/.ssh/id_rsa", false},
      {"/etc/shadow.bak", false},
      {"/data/app/skills/x.md", false},
      {"/data/app/skills", false},
      {"/data/appx/file", false},
      {"/home/u/Library/Keychains/login.keychain", false},  // another platform's row
      // Untidy spellings: compared component by component, "." and ".." taken as written.
      {"/home/u//.ssh/key", true},
      {"/home/u/.ssh/", true},
      {"/home/u/project/.env/", false},
      {"/home/u/./.ssh/k", false},
      {"/home/u/../u/.ssh/k", false},
      {"//home/u/.ssh/k", true},
      {"", false},
      {"/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_sensitive_category(policy, c.path).has_value(), c.sensitive) << "table row wrong: " << c.path;
    EXPECT_EQ(matcher.matches(c.path), c.sensitive) << c.path;
  }
}

// Every path of up to three components drawn from names that meet the policy's patterns, with
// and without a leading separator, and the four-component absolute ones that begin where a
// pattern does: the matcher and the per-path check agree on each.
TEST(SensitivePathMatcher, AgreesWithThePerPathCheckOnEveryCombination) {
  const PathPolicy policy = untidy_policy();
  const SensitivePathMatcher matcher(policy);
  const std::vector<std::string> parts{"home", "u", ".ssh", ".env.prod", "r", "data", "app", "skills",
                                       "etc",  "shadow", ".", "..", ""};
  std::vector<std::string> paths{""};
  for (std::size_t level = 0, from = 0; level < 4; ++level) {
    const std::size_t to = paths.size();
    for (std::size_t i = from; i < to; ++i)
      for (const auto& c : parts) {
        const std::string p = paths[i] + "/" + c;
        if (level < 3 || p.starts_with("/home/") || p.starts_with("/r/") || p.starts_with("/data/")) paths.push_back(p);
      }
    from = to;
  }
  std::size_t sensitive = 0, checked = 0;
  for (const auto& written : paths) {
    for (const std::string& path : {written, written.empty() ? written : written.substr(1)}) {
      const bool expected = match_sensitive_category(policy, path).has_value();
      sensitive += expected;
      ++checked;
      ASSERT_EQ(matcher.matches(path), expected) << '"' << path << '"';
    }
  }
  // The combinations reach both answers.
  EXPECT_GT(sensitive, checked / 50);
  EXPECT_LT(sensitive, checked);
}

TEST(SensitivePathMatcher, UsesTheRunningHomeAndTheRegisteredApplicationFolders) {
  const PathPolicy policy = load_path_policy();
  const SensitivePathMatcher matcher(policy);
  ASSERT_FALSE(policy.homes.empty());
  const fs::path home = policy.homes.front();
  for (const fs::path& p : {home / ".gnupg" / "pubring.kbx", home / ".netrc", home / "work" / "notes.md",
                            home / ".mozilla" / "firefox" / "x", fs::path("/etc/shadow")})
    EXPECT_EQ(matcher.matches(p.native()), match_sensitive_category(policy, p).has_value()) << p;
}

}  // namespace
}  // namespace qm::permission_test
