// The grep and glob tools as the model meets them: definitions, argument errors, the root
// choice and its check, the failure labels and the time limit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent-core/tools/search/search_tools.h"
#include "platform/runtime/cancel.h"
#include "platform/runtime/pool.h"
#include "tests/support/env_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait.h"

namespace qm::tools::search {
namespace {

using agent::Json;

// Runs the tool with a default-made context that nothing cancels. A test that needs to stop a
// search builds its own ToolContext and calls the tool directly, as
// ATimedOutOrStoppedSearchStopsReading does.
agent::ToolResult call(const agent::ToolHandle& tool, std::string_view args) {
  return tool->call(Json::parse(args), agent::ToolContext{});
}

// Folds both outcomes into one string, so that a single EXPECT_EQ covers success and failure and
// shows the message when it differs. A success is read from its first block alone, and std::get
// throws if that block is not text.
std::string text_of(const agent::ToolResult& r) {
  if (!r) return "error: " + r.error().message;
  return std::get<providers::Text>(r->at(0)).text;
}

SearchToolSettings settings(std::optional<std::string> working_dir = {}) {
  SearchToolSettings s;
  s.working_dir = std::move(working_dir);
  // Drops the policy that default-made settings carry, so that answers depend on the temporary
  // tree alone. A test about sensitive paths must not use this helper, or nothing would be left
  // out.
  s.policy = {};
  return s;
}

TEST(SearchTools, Definitions) {
  // The backslashes are here on purpose: the folder is quoted in a parameter description, and
  // dumping the schema as JSON doubles each one, which is the form the raw string below expects.
  auto grep = new_grep_tool(settings("C:\\work\\proj"));
  EXPECT_EQ(grep->name(), "grep");
  EXPECT_TRUE(grep->description().starts_with(
      "Search file contents using regular expressions. Returns matching lines with file paths and line numbers. Supports "
      "multiple output modes, file type filtering, multiline matching, and context lines. "));
  const std::string schema = grep->parameters().dump();
  // Keys in ascending byte order, the enum in its own order.
  const char* order[] = {"after_context", "before_context", "case_insensitive", "context_lines", "file_type", "glob",
                         "head_limit", "line_numbers", "multiline", "output_mode", "path", "pattern", "skip"};
  // Each search starts where the previous key was found, so a key that comes too early in the
  // schema is not found and the assertion fails. The quotes, colon and brace around the name keep
  // a match off descriptions and off the "required" list, where "pattern" appears again.
  std::size_t at = 0;
  for (const char* key : order) {
    const auto found = schema.find(std::string("\"") + key + "\":{", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_NE(schema.find(R"("enum":["content","files_with_matches","count"])"), std::string::npos);
  EXPECT_NE(schema.find(R"(File or directory to search in (defaults to: C:\\work\\proj))"), std::string::npos);
  EXPECT_TRUE(schema.starts_with(R"({"properties":{)")) << schema.substr(0, 40);
  EXPECT_TRUE(schema.ends_with(R"("required":["pattern"],"type":"object"})"));
  // Without a working folder the description names the home directory as the default instead.
  EXPECT_NE(new_grep_tool(settings())->parameters().dump().find("(defaults to home directory)"), std::string::npos);

  auto glob = new_glob_tool(settings());
  EXPECT_EQ(glob->name(), "glob");
  // The whole schema is compared, byte for byte. The raw strings carry the delimiter j because the
  // text itself holds a parenthesis followed by a quote, after "home directory", which would end a
  // plain raw string.
  EXPECT_EQ(glob->parameters().dump(),
            R"j({"properties":{"path":{"description":"Root directory to search from (defaults to home directory)","type":"string"},)j"
            R"j("pattern":{"description":"Glob pattern to match files (e.g. \"**/*.rs\", \"src/**/*.tsx\", \"*.json\", \"*.config.{js,ts}\")","type":"string"}},)j"
            R"j("required":["pattern"],"type":"object"})j");
}

TEST(SearchTools, ArgumentErrors) {
  auto grep = new_grep_tool(settings());
  auto glob = new_glob_tool(settings());
  // The text null is valid JSON, so this error comes from reading the arguments and not from
  // parsing the text.
  EXPECT_EQ(text_of(call(grep, "null")), "error: failed to parse tool arguments: invalid type: null, expected struct GrepArgs");
  EXPECT_EQ(text_of(call(grep, "{}")), "error: failed to parse tool arguments: missing field `pattern`");
  EXPECT_EQ(text_of(call(glob, R"({"path": "x"})")), "error: failed to parse tool arguments: missing field `pattern`");
  EXPECT_EQ(text_of(call(grep, R"({"pattern": "x", "skip": -1})")),
            "error: failed to parse tool arguments: invalid value: integer `-1`, expected u64");
}

TEST(SearchTools, RootChoiceChecksAndLabels) {
  test::TempTree t;
  t.write("a.txt", "hello\n");
  auto grep = new_grep_tool(settings(t.str()));
  // No path is given, so the working folder becomes the root. grep answers with absolute paths,
  // while glob further down answers relative to the root and names that root in its last line.
  EXPECT_EQ(text_of(call(grep, R"({"pattern": "hel+o"})")), t.path("a.txt") + ":1:hello\n");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The rest of the message is the regex library's own wording and is left open.
  EXPECT_EQ(text_of(call(grep, R"({"pattern": "("})")).rfind("error: Grep error: Invalid regex pattern: ", 0), 0u);
  EXPECT_EQ(text_of(call(grep, Json{{"pattern", "x"}, {"path", t.path("none")}}.dump())),
            "error: Grep error: Path not found: " + t.path("none"));

  auto glob = new_glob_tool(settings(t.str()));
  EXPECT_EQ(text_of(call(glob, R"({"pattern": "*.txt"})")), "a.txt\n\n(1 files found, relative to " + t.str() + ")");
  EXPECT_EQ(text_of(call(glob, Json{{"pattern", "*"}, {"path", t.path("none")}}.dump())),
            "error: Glob error: Directory not found: " + t.path("none"));

  // The root check sees the chosen root; its message ends the call under the tool's label.
  SearchToolSettings blocked = settings(t.str());
  // The hook below writes here by reference, so this string must outlive the tools built from
  // these settings.
  std::string seen;
  blocked.policy.read_block = [&](const std::string& root, const std::optional<std::filesystem::path>&) {
    seen = root;
    return std::optional<std::string>("Read blocked: secrets file (.env)");
  };
  // No path is given here, so the hook must receive the working folder, exactly as it was set.
  EXPECT_EQ(text_of(call(new_glob_tool(blocked), R"({"pattern": "*"})")), "error: Glob error: Read blocked: secrets file (.env)");
  EXPECT_EQ(seen, t.str());
  EXPECT_EQ(text_of(call(new_grep_tool(blocked), R"({"pattern": "x", "path": ""})")),
            "error: Grep error: Read blocked: secrets file (.env)");
  EXPECT_EQ(seen, "");  // an empty path counts as given
}

// A root reached through a link of the working folder into the home, relative to that folder,
// or climbing from /proc/self/cwd is the home: the key under ~/.ssh stays out of both tools'
// answers as it does for the home's own path, and the notes beside it are found. A relative
// root is the working folder's, never the process's folder; without one it is refused.
TEST(SearchTools, RootsAreSearchedWhereTheyLead) {
  test::TempTree t;
  // Sensitive places such as ~/.ssh are found through HOME, so it has to point into the tree
  // before the tools are built and called.
  test::EnvGuard home_env("HOME", t.path("home"));
  t.write("home/.ssh/id_rsa", "PRIVATE KEY\n");
  t.write("home/notes.txt", "PRIVATE notes\n");
  std::filesystem::create_directories(t.root() / "work");
  std::filesystem::create_symlink(t.root() / "home", t.root() / "work" / "h");
  // Made without settings(), which would clear the policy: the default one is what keeps the key
  // out of the answers here.
  SearchToolSettings s;
  s.working_dir = t.path("work");
  auto grep = new_grep_tool(s);
  auto glob = new_glob_tool(s);
  // One step up per component of the process's folder. From /a/b this gives "../../", so with a
  // tree at /tmp/t the root becomes /proc/self/cwd/../../tmp/t/home. The kernel follows the cwd
  // link before it climbs and reaches /tmp/t/home, whereas removing the dots as mere text would
  // give /proc/tmp/t/home.
  std::string up;  // from the process's folder to the root
  for (const auto& part : std::filesystem::current_path().relative_path()) {
    (void)part;
    up += "../";
  }
  const std::string through_cwd = "/proc/self/cwd/" + up + t.root().relative_path().string() + "/home";
  // Each pair holds the root as given and the prefix expected in the answers. A relative root is
  // shown joined to the working folder, but links stay as written: "h" appears as work/h, not as
  // the home it leads to.
  for (const auto& [root, shown] : std::vector<std::pair<std::string, std::string>>{
           {t.path("home"), t.path("home")},
           {t.path("work/h"), t.path("work/h")},
           {"h", t.path("work/h")},
           {through_cwd, through_cwd}}) {
    const std::string notes = shown + "/notes.txt:1:PRIVATE notes\n";
    // The glob asks for the hidden folder by name, so an empty answer comes from the policy and
    // not from hidden entries being passed over.
    EXPECT_EQ(text_of(call(grep, Json{{"pattern", "PRIVATE"}, {"path", root}, {"glob", ".ssh/**"}}.dump())),
              "No matches found.")
        << root;
    // Full equality, so a line from the key file beside the notes would fail too.
    EXPECT_EQ(text_of(call(grep, Json{{"pattern", "PRIVATE"}, {"path", root}}.dump())), notes) << root;
    EXPECT_EQ(text_of(call(glob, Json{{"pattern", ".ssh/*"}, {"path", root}}.dump())),
              "No files found matching the pattern.")
        << root;
  }
  const std::string refusal =
      "Relative path h cannot be used: this conversation has no working directory. Give an absolute path, or set the "
      "conversation's working directory.";
  EXPECT_EQ(text_of(call(new_grep_tool(SearchToolSettings{}), R"({"pattern": "x", "path": "h"})")),
            "error: Grep error: " + refusal);
  EXPECT_EQ(text_of(call(new_glob_tool(SearchToolSettings{}), R"({"pattern": "*", "path": "h"})")),
            "error: Glob error: " + refusal);
}

TEST(SearchTools, CallAndResultLines) {
  test::TempTree t;
  t.write("a.txt", "hit\n");
  // Must exist before the first call, since the test compares the complete list of messages.
  test::LogCapture logs;
  auto grep = new_grep_tool(settings(t.str()));
  // Shows how values are logged: the pattern goes in as it is, with its inner quote bare, while
  // the optional arguments are escaped, so the single backslash in the glob is logged as two.
  ASSERT_TRUE(call(grep, Json{{"pattern", "h\"i"}, {"glob", "a\\b"}, {"output_mode", "count"}}.dump()));
  ASSERT_TRUE(call(grep, R"({"pattern": "hit"})"));
  ASSERT_TRUE(call(new_glob_tool(settings(t.str())), R"({"pattern": "*.txt"})"));
  // The first call finds nothing and has no result line, hence five messages for three calls. The
  // 7 added to the path's length is ":1:hit" and its newline.
  EXPECT_EQ(logs.take_messages(),
            (std::vector<std::string>{
                R"(🔧 [tool-call] grep: pattern="h"i" path=None glob=Some("a\\b") type=None mode=Some("count"))",
                R"(🔧 [tool-call] grep: pattern="hit" path=None glob=None type=None mode=None)",
                "🔧 [tool-result] grep: 1 matches across 1 files, " + std::to_string(t.path("a.txt").size() + 7) + " chars",
                R"(🔧 [tool-call] glob: pattern="*.txt" path=None)", "🔧 [tool-result] glob: found 1 files"}));
}

// A file system whose walk goes on until the search is stopped, as the walk of an endless tree
// would; it notes when the stop reached it.
class EndlessWalk final : public file_tools::FileAccess {
 public:
  using IoPath = file_tools::IoResult<std::filesystem::path>;
  file_tools::IoResult<std::unique_ptr<std::istream>> open(const std::filesystem::path& p) const override { return local_.open(p); }
  file_tools::IoResult<std::string> read(const std::filesystem::path& p) const override { return local_.read(p); }
  file_tools::IoResult<void> write(const std::filesystem::path& p, std::string_view b) const override { return local_.write(p, b); }
  file_tools::IoResult<void> set_executable(const std::filesystem::path& p) const override { return local_.set_executable(p); }
  file_tools::IoResult<void> create_dir_all(const std::filesystem::path& p) const override { return local_.create_dir_all(p); }
  file_tools::IoResult<void> remove_file(const std::filesystem::path& p) const override { return local_.remove_file(p); }
  file_tools::IoResult<file_tools::FileMetadata> metadata(const std::filesystem::path& p) const override { return local_.metadata(p); }
  bool exists(const std::filesystem::path& p) const override { return local_.exists(p); }
  IoPath canonicalize(const std::filesystem::path& p) const override { return local_.canonicalize(p); }
  // The one operation that is not handed on to the local file system.
  file_tools::IoResult<std::vector<std::filesystem::path>> walk(const std::filesystem::path&,
                                                                const file_tools::WalkRequest& r) const override {
    // There is no deadline, so only the request's cancel token ends this wait. The flag set next
    // is therefore proof that the stop got through to the walk.
    rt::sleep_until(rt::kNoDeadline, r.cancel);
    stopped->store(true);
    return std::vector<std::filesystem::path>{};
  }
  // Held through a pointer so that walk, which is const, can still set it.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

 private:
  file_tools::LocalFileAccess local_;
};

TEST(SearchTools, TimeLimitStopsTheSearch) {
  test::TempTree t;
  for (const char* tool : {"grep", "glob"}) {
    // A new one for each tool, or the flag set in the grep round would already satisfy the glob
    // round.
    auto fs = std::make_shared<EndlessWalk>();
    SearchToolSettings s = settings(t.str());
    s.fs = fs;
    // The messages give the limit in whole seconds, so 200 ms reads as "0s".
    s.time_limit = std::chrono::milliseconds(200);
    auto handle = std::string(tool) == "grep" ? new_grep_tool(s) : new_glob_tool(s);
    auto r = call(handle, R"({"pattern": "x"})");
    EXPECT_EQ(text_of(r), std::string(tool) == "grep"
                              ? "error: Grep error: Search timed out after 0s (search scope may be too large)"
                              : "error: Glob error: Glob timed out after 0s (directory may be too large)");
    // The abandoned search is told to stop instead of running on.
    EXPECT_TRUE(test::wait_until([&] { return fs->stopped->load(); }, std::chrono::seconds(30))) << tool;
  }
}

TEST(SearchTools, APipeAsTheRootAnswersAtOnce) {
  test::TempTree t;
  // Opening a pipe for reading blocks until a writer comes, and none does here. The tool has to
  // refuse it by its type, or this test would hang.
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0600), 0);
  auto r = call(new_grep_tool(settings()), Json{{"pattern", "x"}, {"path", t.path("pipe")}}.dump());
  EXPECT_EQ(text_of(r), "error: Grep error: Not a regular file: " + t.path("pipe"));
}

// The local file system, slowed down and counted per file look-up, so that a whole search takes
// seconds and the files it reached can be counted.
class SlowFiles final : public file_tools::FileAccess {
 public:
  // Mutable because metadata is const, and atomic because the test reads it while the search is
  // still running.
  mutable std::atomic<int> looked_up{0};
  using IoPath = const file_tools::fs::path&;
  file_tools::IoResult<std::unique_ptr<std::istream>> open(IoPath p) const override { return local_.open(p); }
  file_tools::IoResult<std::string> read(IoPath p) const override { return local_.read(p); }
  file_tools::IoResult<void> write(IoPath p, std::string_view b) const override { return local_.write(p, b); }
  file_tools::IoResult<void> set_executable(IoPath p) const override { return local_.set_executable(p); }
  file_tools::IoResult<void> create_dir_all(IoPath p) const override { return local_.create_dir_all(p); }
  file_tools::IoResult<void> remove_file(IoPath p) const override { return local_.remove_file(p); }
  file_tools::IoResult<file_tools::FileMetadata> metadata(IoPath p) const override {
    // Counted before the pause, so that a thread waiting for the first look-up sees it while the
    // search is still busy with that file.
    ++looked_up;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return local_.metadata(p);
  }
  bool exists(IoPath p) const override { return local_.exists(p); }
  file_tools::IoResult<file_tools::fs::path> canonicalize(IoPath p) const override { return local_.canonicalize(p); }
  file_tools::IoResult<std::vector<file_tools::fs::path>> walk(IoPath root, const file_tools::WalkRequest& r) const override {
    return local_.walk(root, r);
  }

 private:
  file_tools::LocalFileAccess local_;
};

TEST(SearchTools, ATimedOutOrStoppedSearchStopsReading) {
  // 3000 files at 5 ms a look-up: a whole search takes seconds on any machine of ours.
  constexpr int kFiles = 3000;
  test::TempTree t;
  // Spreads the files over 30 folders of 100 each; file 31, for example, is d1/f31.txt.
  for (int i = 0; i < kFiles; ++i) t.write("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "x\n");
  struct Case {
    const char* name;
    bool grep;
    bool stop;  // else the time limit ends it
    const char* answer;
  };
  const Case cases[] = {
      {"grep at its limit", true, false, "error: Grep error: Search timed out after 0s (search scope may be too large)"},
      {"grep stopped", true, true, "error: Grep error: Search task failed: cancelled"},
      {"glob at its limit", false, false, "error: Glob error: Glob timed out after 0s (directory may be too large)"},
      {"glob stopped", false, true, "error: Glob error: Glob task failed: cancelled"},
  };
  for (const Case& c : cases) {
    auto files = std::make_shared<SlowFiles>();
    SearchToolSettings s = settings(t.str());
    s.fs = files;
    // The stopped cases get ten minutes, so their limit cannot be what ends them. At 100 ms and 5
    // ms a look-up, each searching thread manages about 20 files before the limit.
    s.time_limit = std::chrono::milliseconds(c.stop ? 600000 : 100);
    agent::ToolContext ctx;
    // Declared after ctx and files, which its thread uses by reference: locals are destroyed in
    // reverse order, so the thread is joined while both still exist.
    std::jthread stopper;
    if (c.stop) {
      // Waits for the first look-up so that the stop hits a search under way, not one that has yet
      // to start. The loop ends only if the search calls metadata at least once.
      stopper = std::jthread([&] {
        while (files->looked_up.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ctx.cancel.cancel();
      });
    }
    auto tool = c.grep ? new_grep_tool(s) : new_glob_tool(s);
    // Called directly rather than through call(), because the tool must see the context whose
    // token the other thread cancels.
    auto r = tool->call(Json{{"pattern", c.grep ? "x" : "**/*.txt"}}, ctx);
    EXPECT_EQ(text_of(r), c.answer) << c.name;
    // The search itself ends soon after, having read only a small part of the tree.
    EXPECT_TRUE(rt::search_executor().wait_idle(rt::deadline_in(std::chrono::seconds(60)))) << c.name;
    EXPECT_LT(files->looked_up.load(), kFiles / 2) << c.name;
  }
}

}  // namespace
}  // namespace qm::tools::search
