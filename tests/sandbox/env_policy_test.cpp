/*
 * Checks the saved list of extra environment variable names for bash, and the rules that pick
 * which variables reach the shell. The config tests save and load JSON inside a temporary tree and
 * compare exact bytes, parsed names and error text. The policy tests that need values pass a
 * lookup over one shared map in place of the real environment. That map outlives a single test, so
 * a test that uses the lookup must first assign the whole map.
 */
#include <gtest/gtest.h>

#include <map>

#include "agent-core/tools/bash/sandbox/env_policy.h"
#include "tests/sandbox/fixture.h"

namespace qm::sandbox {
namespace {

using test::read_file;
using test::TempTree;
namespace fs = std::filesystem;

// The application's environment as the tests set it.
std::map<std::string, std::string>& fake_env() {
  // Built on first use and kept for the life of the process, so its contents carry over from one
  // test to the next until a test assigns a new map.
  static std::map<std::string, std::string> env;
  return env;
}
// An absent name gives nullopt, while a name set to an empty string gives that empty string. The
// suggestions test depends on the difference: GOPATH is set but empty there.
std::optional<std::string> fake_lookup(const std::string& name) {
  auto it = fake_env().find(name);
  if (it == fake_env().end()) return std::nullopt;
  return it->second;
}

TEST(BashEnvConfig, SaveNormalisesAndWritesTheFixedForm) {
  TempTree t;
  // The path is only composed here and the folder "nested" is not created, so the save has to
  // create it.
  fs::path file = t.path("nested/bash_environment.json");
  // Trimming the first name turns it into a duplicate of the third, so three inputs become two
  // names, returned in sorted order.
  auto saved = save_bash_env_config(file, {" JAVA_HOME ", "GOPATH", "JAVA_HOME"});
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(*saved, (std::vector<std::string>{"GOPATH", "JAVA_HOME"}));
  EXPECT_EQ(read_file(file), "{\n  \"passthrough\": [\n    \"GOPATH\",\n    \"JAVA_HOME\"\n  ]\n}");
  // The temporary sibling must be gone once a save has succeeded.
  EXPECT_FALSE(fs::exists(t.path("nested/bash_environment.json.tmp")));
  EXPECT_EQ(load_bash_env_config(file).value(), *saved);

  // An empty list is a valid save: it replaces the earlier names and keeps the key, with the array
  // on one line.
  ASSERT_TRUE(save_bash_env_config(file, {}).has_value());
  EXPECT_EQ(read_file(file), "{\n  \"passthrough\": []\n}");
}

TEST(BashEnvConfig, InvalidNamesLeaveTheFileUnchanged) {
  TempTree t;
  fs::path file = t.path("bash_environment.json");
  ASSERT_TRUE(save_bash_env_config(file, {"EDITOR"}).has_value());
  const std::string before = read_file(file);
  // The message quotes the name after trimming: " MY-VAR " is reported as MY-VAR, and the blank
  // entry leaves nothing after the colon. One bad name refuses the whole list, so OK is not saved
  // beside the blank one. PROGRAMFILES(X86) is refused here although the Windows base list
  // contains it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"MY-VAR"}, "invalid environment variable name: MY-VAR"},
      {{" MY-VAR "}, "invalid environment variable name: MY-VAR"},
      {{"OK", "  "}, "invalid environment variable name: "},
      {{"1ABC"}, "invalid environment variable name: 1ABC"},
      {{"PROGRAMFILES(X86)"}, "invalid environment variable name: PROGRAMFILES(X86)"},
      {{"A\"B\\"}, "invalid environment variable name: A\"B\\"},
  };
  for (const auto& [names, message] : cases) {
    auto r = save_bash_env_config(file, names);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(read_file(file), before);
  }
}

TEST(BashEnvConfig, SaveFailureKeepsTheOldFile) {
  TempTree t;
  fs::path file = t.path("bash_environment.json");
  ASSERT_TRUE(save_bash_env_config(file, {"EDITOR"}).has_value());
  // The temporary name is taken by a folder: the write fails before anything is replaced.
  t.dir("bash_environment.json.tmp");
  EXPECT_FALSE(save_bash_env_config(file, {"GOPATH"}).has_value());
  // The old list must still load, which shows that the failed save neither truncated nor replaced
  // the target.
  EXPECT_EQ(load_bash_env_config(file).value(), std::vector<std::string>{"EDITOR"});
}

TEST(BashEnvConfig, LoadForms) {
  TempTree t;
  // A missing file is not an error; it loads as an empty list.
  EXPECT_EQ(load_bash_env_config(t.path("none.json")).value(), std::vector<std::string>{});
  struct Case {
    const char* text;
    std::optional<std::vector<std::string>> names;  // none: a parse error
  };
  // Loading is laxer about names than saving: "a b" comes back as it stands, and an unknown key is
  // ignored. A missing key means no names, but null, a number or a repeated key is a parse error.
  // An outer array is accepted too, with the name list as its element.
  const Case cases[] = {
      {"{}", std::vector<std::string>{}},
      {R"({"passthrough":["a b","X"],"other":1})", std::vector<std::string>{"a b", "X"}},
      {R"([["X"]])", std::vector<std::string>{"X"}},
      {R"({"passthrough":null})", std::nullopt},
      {R"({"passthrough":3})", std::nullopt},
      {R"({"passthrough":[],"passthrough":[]})", std::nullopt},
      {R"("text")", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::path f = t.file("c.json", c.text);
    auto r = load_bash_env_config(f);
    if (c.names) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, *c.names) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().context, "parse " + f.string()) << c.text;
    }
  }
  fs::path f = t.file("c.json", "1");
  EXPECT_NE(load_bash_env_config(f).error().cause.find("expected struct BashEnvConfig"), std::string::npos);
  // A folder where the file should be cannot be read.
  fs::path d = t.dir("folder.json");
  // An unreadable path gives a "read" context and bad content a "parse" context, so a caller can
  // tell the two failures apart.
  EXPECT_EQ(load_bash_env_config(d).error().context, "read " + d.string());
}

TEST(BashEnvPolicy, AlwaysPassedNamesOfEachSystem) {
  const std::vector<std::string> unix_names = {"PATH", "HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM", "TZ", "TMPDIR"};
  // The vectors are compared in order, so the Windows list must be the Unix list followed by its
  // own names.
  std::vector<std::string> windows_names = unix_names;
  for (const char* n : {"SYSTEMROOT", "SYSTEMDRIVE", "WINDIR", "COMSPEC", "PATHEXT", "TEMP", "TMP", "USERPROFILE",
                        "USERNAME", "HOMEDRIVE", "HOMEPATH", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "PROGRAMFILES",
                        "PROGRAMFILES(X86)", "COMMONPROGRAMFILES", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE"})
    windows_names.push_back(n);
  EXPECT_EQ(base_env_var_names(EnvPlatform::Unix), unix_names);
  EXPECT_EQ(base_env_var_names(EnvPlatform::Windows), windows_names);
#ifndef _WIN32
  // Without an argument the function answers for the system it runs on, hence the guard around
  // this check.
  EXPECT_EQ(base_env_var_names(), unix_names) << "this system is not Windows";
#endif
  struct Case {
    const char* name;
    bool on_unix, on_windows;
  };
  // Case is ignored on both systems, so "path" and "TmpDir" match even for Unix. Whole names are
  // compared: PATHS does not match PATH.
  const Case cases[] = {
      {"PATH", true, true},         {"path", true, true},
      {"TmpDir", true, true},       {"SYSTEMROOT", false, true},
      {"ComSpec", false, true},     {"ProgramFiles(x86)", false, true},
      {"TEMP", false, true},        {"PROCESSOR_ARCHITECTURE", false, true},
      {"JAVA_HOME", false, false},  {"PATHS", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_base_env_var(c.name, EnvPlatform::Unix), c.on_unix) << c.name;
    EXPECT_EQ(is_base_env_var(c.name, EnvPlatform::Windows), c.on_windows) << c.name;
  }
}

TEST(BashEnvPolicy, WindowsNamesReachALinuxShellOnlyWhenPassedThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows these names are always passed";
#endif
  fake_env() = {{"PATH", "/bin"}, {"SYSTEMROOT", "C:\\Windows"}, {"COMSPEC", "cmd.exe"}, {"TEMP", "/t"},
                {"NUMBER_OF_PROCESSORS", "8"}};
  // Five names are set, but with nothing configured PATH is the only one among them that Unix
  // passes by default.
  EXPECT_EQ(session_environment({}, fake_lookup), (std::vector<std::pair<std::string, std::string>>{{"PATH", "/bin"}}));
  // The result is in name order, so the configured COMSPEC comes before the default PATH.
  EXPECT_EQ(session_environment({"COMSPEC"}, fake_lookup),
            (std::vector<std::pair<std::string, std::string>>{{"COMSPEC", "cmd.exe"}, {"PATH", "/bin"}}));
  // Named in a failed command's output, such a name is hinted like any other the shell lacks.
  auto hint = build_env_passthrough_hint("NUMBER_OF_PROCESSORS is not set", {}, fake_lookup);
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->starts_with("[hint: NUMBER_OF_PROCESSORS is set")) << *hint;
}

TEST(BashEnvPolicy, NameRules) {
  EXPECT_FALSE(is_base_env_var("JAVA_HOME"));
  EXPECT_TRUE(is_valid_env_var_name("_a1"));
  for (const char* bad : {"", "1A", "A-B", "A B", "PROGRAMFILES(X86)"}) EXPECT_FALSE(is_valid_env_var_name(bad)) << bad;
  // The telling word may be the end of a longer name, and case does not matter, as api_key shows.
  for (const char* secret : {"GITHUB_TOKEN", "api_key", "DB_PASSWD", "MY_CREDENTIALS"})
    EXPECT_TRUE(is_secret_like_env_var_name(secret)) << secret;
  EXPECT_FALSE(is_secret_like_env_var_name("JAVA_HOME"));
}

TEST(BashEnvPolicy, SessionEnvironmentAndSuggestions) {
  fake_env() = {{"PATH", "/bin"}, {"HOME", "/h"}, {"JAVA_HOME", "/j"}, {"GITHUB_TOKEN", "t"}, {"EDITOR", "vi"},
                {"GOPATH", ""}, {"AWS_SECRET_ACCESS_KEY", "s"}};
  // Six requests give four variables. JAVA_HOME is requested twice and PATH is passed by default
  // anyway, yet each appears once. 1BAD and UNSET_ONE have no value in the map and drop out, while
  // HOME arrives unrequested. GITHUB_TOKEN goes through because it was named explicitly, although
  // its name looks like a secret.
  auto env = session_environment({"PATH", "JAVA_HOME", "1BAD", "JAVA_HOME", "GITHUB_TOKEN", "UNSET_ONE"}, fake_lookup);
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{
                     {"GITHUB_TOKEN", "t"}, {"HOME", "/h"}, {"JAVA_HOME", "/j"}, {"PATH", "/bin"}}));
  // EDITOR is already configured, PATH and HOME are passed by default, and the two secret-like
  // names are left out. GOPATH is offered despite its empty value. The order is not alphabetical:
  // JAVA_HOME comes first.
  EXPECT_EQ(env_suggestions({"EDITOR"}, fake_lookup), (std::vector<std::string>{"JAVA_HOME", "GOPATH"}));
}

TEST(BashEnvPolicy, PassthroughHint) {
  fake_env() = {{"JAVA_HOME", "/j"}, {"GOROOT", "/g"}, {"ANDROID_HOME", "/a"}, {"TMP", "/t"},
                {"AWS_SECRET_ACCESS_KEY", "s"}, {"http_proxy", "p"}, {"my_var", "v"}, {"CONFIGURED_ONE", "c"}};
  struct Case {
    const char* output;
    std::optional<std::string> hint;
  };
  // Two names switch the hint to the plural; they are sorted, and GOROOT is listed once though the
  // output repeats it. In the case without a hint, PATH and UNSET_VAR are not in the map,
  // CONFIGURED_ONE is already passed and the AWS name looks like a secret. TMP and my_var are set
  // but do not qualify either, while http_proxy does in spite of its lower case.
  const Case cases[] = {
      {"JAVA_HOME is not set",
       "[hint: JAVA_HOME is set in the app environment but not passed to bash. The user can add it under Settings > "
       "Built-in Tools > Bash environment.]"},
      {"need GOROOT and ANDROID_HOME; GOROOT again",
       "[hint: ANDROID_HOME, GOROOT are set in the app environment but not passed to bash. The user can add them "
       "under Settings > Built-in Tools > Bash environment.]"},
      {"PATH TMP AWS_SECRET_ACCESS_KEY my_var CONFIGURED_ONE UNSET_VAR", std::nullopt},
      {"proxy: http_proxy",
       "[hint: http_proxy is set in the app environment but not passed to bash. The user can add it under Settings > "
       "Built-in Tools > Bash environment.]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_env_passthrough_hint(c.output, {"CONFIGURED_ONE"}, fake_lookup), c.hint) << c.output;
}

}  // namespace
}  // namespace qm::sandbox
