/*
 * Checks the commands that read and replace the list of environment variables passed through to
 * bash, and the sandbox status report. The list lives in a JSON file whose path is optional: reads
 * work without it, writes do not. The first test builds on its own steps, as the save must come
 * before the reread and the rejected write.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent-core/tools/bash/sandbox/env_policy.h"
#include "src/commands/bash_environment/bash_environment.h"
#include "src/commands/call.h"
#include "tests/sandbox/fixture.h"
#include "tests/support/env_guard.h"

namespace qm::commands::bash_environment {
namespace {

using sandbox::test::read_file;
using sandbox::test::TempTree;
namespace fs = std::filesystem;

// Returns the message of a thrown std::exception, or empty text when nothing was thrown, so a
// missing error fails the comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(BashEnvironmentCommands, ReadAndReplaceThePassThroughList) {
  TempTree t;
  fs::path file = t.path("bash_environment.json");
  qm::test::EnvGuard java("JAVA_HOME", "/opt/jdk");
  qm::test::EnvGuard editor("EDITOR", "vi");

  // The file does not exist yet, which reads as an empty list.
  auto fresh = get_bash_environment(file);
  EXPECT_EQ(fresh.allowlist, sandbox::base_env_var_names());
#ifndef _WIN32
  EXPECT_EQ(fresh.allowlist, (std::vector<std::string>{"PATH", "HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM", "TZ",
                                                       "TMPDIR"}))
      << "the Windows names stay on Windows";
#endif
  EXPECT_TRUE(fresh.passthrough.empty());
  EXPECT_NE(std::find(fresh.suggestions.begin(), fresh.suggestions.end(), "JAVA_HOME"), fresh.suggestions.end());

  // Names are trimmed, deduplicated and sorted: three inputs become two.
  auto saved = set_bash_environment(file, {" JAVA_HOME ", "JAVA_HOME", "EDITOR"});
  EXPECT_EQ(saved.passthrough, (std::vector<std::string>{"EDITOR", "JAVA_HOME"}));
  // A name already passed through is no longer suggested.
  EXPECT_EQ(std::find(saved.suggestions.begin(), saved.suggestions.end(), "JAVA_HOME"), saved.suggestions.end());
  EXPECT_EQ(get_bash_environment(file).passthrough, saved.passthrough);
  EXPECT_EQ(saved.to_json().dump().substr(0, 23), R"({"allowlist":["PATH","H)");

  const std::string before = read_file(file);
  EXPECT_EQ(error_of([&] { set_bash_environment(file, {"MY-VAR"}); }),
            "invalid environment variable name: MY-VAR");
  // A rejected name must leave the saved list untouched.
  EXPECT_EQ(read_file(file), before);

  qm::test::EnvGuard no_java("JAVA_HOME", std::nullopt);
  auto unset = get_bash_environment(std::nullopt);
  // Suggestions follow the variables currently set, so unsetting JAVA_HOME removes it.
  EXPECT_EQ(std::find(unset.suggestions.begin(), unset.suggestions.end(), "JAVA_HOME"), unset.suggestions.end());
}

TEST(BashEnvironmentCommands, StoreNotSetUpAndUnreadableFile) {
  EXPECT_TRUE(get_bash_environment(std::nullopt).passthrough.empty());
  EXPECT_EQ(error_of([] { set_bash_environment(std::nullopt, {"A"}); }), "Bash environment store is not initialized");
  TempTree t;
  // A number where a list belongs is reported with the file's path, not read as an empty list.
  fs::path bad = t.file("bash_environment.json", "{\"passthrough\":1}");
  std::string err = error_of([&] { get_bash_environment(bad); });
  EXPECT_TRUE(err.starts_with("parse " + bad.string() + ": invalid type: integer `1`")) << err;
}

TEST(BashEnvironmentCommands, SandboxStatusNamesTheBackend) {
  auto status = sandbox_status_json();
  // Only the leading key is pinned here, not its value.
  EXPECT_EQ(status.dump().substr(0, 12), "{\"available\"");
  EXPECT_EQ(status["backend"], "bubblewrap");  // bootstrap installs it on every machine
}

}  // namespace
}  // namespace qm::commands::bash_environment
