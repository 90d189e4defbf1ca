// STDIO launch: the command-line splitting rule, the program and arguments it gives, the working
// folder, and the environment built from nothing.
#include <gtest/gtest.h>

#include <map>

#include "src/mcp/stdio_launch.h"

namespace qm::mcp {
namespace {

using Words = std::vector<std::string>;

// nullopt means the text cannot be split because a quote is left open; an empty list means there
// was nothing to split.
TEST(SplitCommandLine, Table) {
  struct Case {
    const char* text;
    std::optional<Words> words;
  };
  // Outside quotes a backslash vanishes and keeps the next character, so C:\tools\server.exe
  // becomes C:toolsserver.exe; single quotes keep it intact. Within double quotes it escapes only
  // a quote, backslash, dollar sign, backtick or line break, so \v stays as written. A # starts a
  // comment only at the beginning of a word. Adjacent quoted and plain pieces join into one word,
  // and '' yields an empty one.
  const Case cases[] = {
      {"npx -y some-server", Words{"npx", "-y", "some-server"}},
      {"  a \t b\nc  ", Words{"a", "b", "c"}},
      {"", Words{}},
      {R"(C:\tools\server.exe --stdio)", Words{"C:toolsserver.exe", "--stdio"}},
      {R"('C:\tools\server.exe' --stdio)", Words{R"(C:\tools\server.exe)", "--stdio"}},
      {"server --flag #note", Words{"server", "--flag"}},
      {"server a#b", Words{"server", "a#b"}},
      {"a 'b c' \"d e\"", Words{"a", "b c", "d e"}},
      {R"(a "x\"y\\z\$w\`v\q")", Words{"a", R"(x"y\z$w`v\q)"}},
      {"a\\\nb", Words{"ab"}},
      {"a \"b\\\nc\"", Words{"a", "bc"}},
      {"a ''", Words{"a", ""}},
      {"a'b'\"c\"d", Words{"abcd"}},
      {"trailing\\", Words{"trailing\\"}},
      {"a 'open", std::nullopt},
      {"a \"open", std::nullopt},
      {"a \"x\\", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.text), c.words) << c.text;
}

std::map<std::string, std::string> g_env;
// Stands in for the process environment, so results do not depend on the machine. It reads a
// global that each test fills beforehand.
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

McpConfig stdio(std::optional<std::string> command) {
  McpConfig c;
  c.transport = McpTransport::Stdio;
  c.command = std::move(command);
  return c;
}

TEST(StdioLaunch, ProgramArgumentsAndFolderTable) {
  g_env = {{"HOME", "/home/u"}};
  struct Case {
    const char* command;
    std::optional<Words> args;
    Words argv;
  };
  // The split is used only if it gives more than one word. Otherwise the command is taken whole as
  // the program: the Windows path keeps its backslashes, 'one word' keeps its quotes, and an
  // unclosed quote is no error. Configured arguments follow the words of the command.
  const Case cases[] = {
      {"npx -y some-server", Words{"--port", "7"}, Words{"npx", "-y", "some-server", "--port", "7"}},
      {R"(C:\tools\server.exe)", std::nullopt, Words{R"(C:\tools\server.exe)"}},
      {"my 'unclosed", std::nullopt, Words{"my 'unclosed"}},
      {"", Words{}, Words{""}},
      {"'one word'", std::nullopt, Words{"'one word'"}},
  };
  for (const auto& c : cases) {
    auto cfg = stdio(c.command);
    cfg.args = c.args;
    auto launch = stdio_launch(cfg, &fake_env);
    ASSERT_TRUE(launch) << c.command;
    EXPECT_EQ(launch->argv, c.argv) << c.command;
    EXPECT_EQ(launch->cwd, "/home/u");
  }
  auto with_cwd = stdio("srv");
  // A configured folder wins over HOME and is passed on without checking that it exists.
  with_cwd.cwd = "/does/not/exist";
  EXPECT_EQ(stdio_launch(with_cwd, &fake_env)->cwd, "/does/not/exist");
  // Only an absent command is an error; the empty one in the table above still gives a launch.
  EXPECT_EQ(stdio_launch(stdio(std::nullopt), &fake_env).error(), "STDIO transport requires a command");
  // With HOME gone and no folder configured, nothing is left to start in.
  g_env.clear();
  EXPECT_EQ(stdio_launch(stdio("srv"), &fake_env).error(),
            "No working directory specified and home directory unavailable. Please specify a working directory in "
            "the MCP server configuration.");
}

TEST(StdioLaunch, EnvironmentHoldsOnlyThePassedVariablesAndTheConfiguredOnes) {
  // SECRET_OF_APP and LD_PRELOAD are not among the passed names. SHELL is left out for another
  // reason: its bytes are not valid UTF-8.
  g_env = {{"PATH", "/opt/bin"}, {"HOME", "/h"}, {"USER", "u"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm"},
           {"SECRET_OF_APP", "x"}, {"LD_PRELOAD", "/evil.so"}, {"SHELL", "\xff\xfe"}};
  auto cfg = stdio("srv");
  EXPECT_EQ(child_environment(cfg, &fake_env),
            (std::map<std::string, std::string>{{"PATH", "/opt/bin"}, {"HOME", "/h"}, {"USER", "u"},
                                                {"LANG", "C.UTF-8"}, {"TERM", "xterm"}}));
  // Configured variables are applied over the passed ones, so this PATH replaces /opt/bin.
  cfg.env = StringMap{{"PATH", "/only/mine"}, {"API", "k"}};
  auto env = child_environment(cfg, &fake_env);
  EXPECT_EQ(env.at("PATH"), "/only/mine");
  EXPECT_EQ(env.at("API"), "k");
  // Without any PATH to pass on, the child gets a fixed default, so programs can still be found by
  // name.
  g_env.clear();
  EXPECT_EQ(child_environment(stdio("srv"), &fake_env),
            (std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}}));
}

}  // namespace
}  // namespace qm::mcp
