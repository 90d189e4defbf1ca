// Output caps, spill files and the result text.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/text/utf8_lossy.h"
#include "tests/bash_tool/fixture.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::bash_tool::testing {
namespace {
using qm::test::read_file;

using Json = agent::Json;

bool valid_utf8(const std::string& s) { return text::utf8_lossy(s) == s; }

TEST(OutputCapture, BoundariesOfTheModelShareAndTheSpill) {
  TempDir dir;
  {
    OutputCapture c(SpillConfig{dir.path(), std::string("tool-output")});
    c.push(std::string(19999, 'a') + "\n");
    auto out = std::move(c).finish();
    EXPECT_FALSE(out.truncated);
    EXPECT_FALSE(out.spill);
    EXPECT_EQ(out.model_text.size(), 19999u);
    EXPECT_EQ(spill_note(out), "");
  }
  {
    OutputCapture c(SpillConfig{dir.path(), std::string("tool-output")});
    c.push(std::string(15000, 'a') + "\n");
    c.push(std::string(60000, 'b') + "\n");
    auto out = std::move(c).finish();
    ASSERT_TRUE(out.spill);
    EXPECT_FALSE(out.location_is_path);
    EXPECT_EQ(read_file(out.spill->path), std::string(15000, 'a') + "\n" + std::string(60000, 'b') + "\n");
    EXPECT_EQ(spill_note(out), "\n[full output (73.2 KB) saved to tool-output://" + out.spill->path.filename().string() +
                                   " -- use the read tool with offset/limit to view it]");
    EXPECT_NE(out.model_text.find("... [0 lines omitted, 73.2 KB total] ..."), std::string::npos);
  }
  {
    OutputCapture c(SpillConfig{});
    c.push(std::string(30000, 'x'));
    auto out = std::move(c).finish();
    EXPECT_EQ(out.spill_error, "no spill location is configured");
    EXPECT_TRUE(spill_note(out).starts_with("\n[the full output could not be saved (no spill location is configured)"));
  }
}

// A folder handed out on demand lies in the shared temporary folder, where its name may have
// been taken over once it was removed: the spill goes only into a real folder of this user
// that no one else can enter.
TEST(OutputCapture, FolderOnDemandMustBeThisUsersPrivateFolder) {
  TempDir dir;
  const fs::path good = dir.mkdir("good");
  fs::permissions(good, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path open_to_all = dir.mkdir("open");
  fs::permissions(open_to_all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(good, link);
  const fs::path removed = dir.path() / "removed";
  struct Case {
    const char* what;
    std::vector<std::optional<fs::path>> handed;  // one per request, in order
    std::optional<fs::path> spilled_in;           // none: no spill file, an error instead
    std::string error_part;
  };
  const Case cases[] = {
      {"private folder", {good}, good, ""},
      {"folder others may enter", {open_to_all}, std::nullopt, "not a private folder of this user"},
      {"link to a private folder", {link}, std::nullopt, link.string()},
      {"no folder", {std::nullopt}, std::nullopt, "cannot create a private temporary folder"},
      {"removed, then made afresh", {removed, good}, good, ""},
      {"removed twice", {removed, removed}, std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::size_t asked = 0;
    SpillConfig config;
    config.folder_on_demand = [&]() -> std::optional<fs::path> {
      return asked < c.handed.size() ? c.handed[asked++] : std::nullopt;
    };
    OutputCapture capture(config);
    capture.push(std::string(30000, 'x'));
    auto out = std::move(capture).finish();
    if (c.spilled_in) {
      ASSERT_TRUE(out.spill) << c.what << ": " << out.spill_error.value_or("");
      EXPECT_EQ(out.spill->path.parent_path(), *c.spilled_in) << c.what;
      EXPECT_EQ(read_file(out.spill->path), std::string(30000, 'x')) << c.what;
      fs::remove(out.spill->path);
    } else {
      EXPECT_FALSE(out.spill) << c.what;
      ASSERT_TRUE(out.spill_error) << c.what;
      EXPECT_NE(out.spill_error->find(c.error_part), std::string::npos) << c.what << ": " << *out.spill_error;
    }
    EXPECT_EQ(asked, c.handed.size()) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(open_to_all));
}

TEST(OutputCapture, SpillCapKeepsHeadAndTailWithAMarkedGap) {
  TempDir dir;
  OutputCapture c(SpillConfig{dir.path(), std::nullopt});
  const std::string line(1023, 'z');
  for (int i = 0; i < 20 * 1024; ++i) c.push(line + "\n");  // 20 MiB
  auto out = std::move(c).finish();
  ASSERT_TRUE(out.spill);
  EXPECT_TRUE(out.location_is_path);
  const std::uint64_t lost = out.spill->lost_bytes;
  EXPECT_EQ(lost, 20ull * 1048576 - kSpillCap - kTailKeep);
  std::string file = read_file(out.spill->path);
  EXPECT_NE(file.find("bytes omitted (spill file cap reached); the last 4.0 MB follow"), std::string::npos);
  EXPECT_TRUE(spill_note(out).starts_with("\n[output (20.0 MB) saved to "));
  EXPECT_LE(out.display_text.size(), 2 * kHeadLimit + 5);
}

TEST(OutputCapture, ByteSizes) {
  EXPECT_EQ(format_byte_size(1023), "1023 B");
  EXPECT_EQ(format_byte_size(1024), "1.0 KB");
  EXPECT_EQ(format_byte_size(1536), "1.5 KB");
  EXPECT_EQ(format_byte_size(20001), "19.5 KB");
  EXPECT_EQ(format_byte_size(1048576), "1.0 MB");
}

TEST(BashOutput, BinaryAndEndlessOutputStayWithinTheCaps) {
  TempDir dir;
  BashTool tool(config_in(dir.path()));
  // Random bytes: invalid UTF-8 everywhere, lines of any length.
  std::string random = call_text(tool, Json{{"command", "head -c 300000 /dev/urandom"}});
  EXPECT_TRUE(valid_utf8(random));
  EXPECT_LT(random.size(), 40000u);
  EXPECT_NE(random.find("lines omitted"), std::string::npos);
  // A command that prints without end and without a line feed is cut by its time limit with
  // bounded output; the session goes on.
  std::string endless = call_text(tool, Json{{"command", "tr '\\0' 'x' < /dev/zero"}, {"timeout", 2}});
  EXPECT_NE(endless.find("[command timed out after 2s"), std::string::npos) << endless.substr(0, 300);
  EXPECT_LT(endless.size(), 40000u);
  EXPECT_TRUE(valid_utf8(endless));
  std::string lines = call_text(tool, Json{{"command", "yes"}, {"timeout", 1}});
  EXPECT_LT(lines.size(), 40000u);
  EXPECT_EQ(call_text(tool, Json{{"command", "echo ok"}}), "ok");
}

TEST(BashOutput, SpillFileIsPrivateAndDeletedAtTheEndOfTheTurn) {
  TempDir dir;
  auto config = config_in(dir.path());
  BashTool tool(config);
  std::string out = call_text(tool, Json{{"command", "seq 1 20000"}});
  ASSERT_EQ(config.temp_files->paths.size(), 1u);
  const fs::path spill = config.temp_files->paths[0];
  EXPECT_NE(out.find("[full output (" ), std::string::npos);
  EXPECT_NE(out.find(spill.string()), std::string::npos);
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(spill.c_str(), &file), 0);
  ASSERT_EQ(::stat(spill.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(spill.filename().string().starts_with("bash-"));
  std::ifstream in(spill);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "1");
  clean_bash_temp_files(config.temp_files);
  EXPECT_FALSE(fs::exists(spill));
  EXPECT_TRUE(config.temp_files->paths.empty());
  clean_bash_temp_files(config.temp_files);  // an empty list does nothing
}

std::vector<fs::path> spill_folders_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("quillmere-bash-")) found.push_back(e.path());
  return found;
}

// The default spill folder is made under the system temporary folder only when output spills,
// private to this process, removed when a turn's clean-up empties it, and gone when the
// program ends. The program here is this test itself, run again as a child with its own
// temporary folder.
TEST(BashOutput, DefaultSpillFolderIsMadeWhenNeededAndRemovedAtExit) {
  constexpr const char* kChild = "QM_TEST_DEFAULT_SPILL_CHILD";
  if (std::getenv(kChild)) {
    const fs::path tmp = fs::temp_directory_path();
    TempDir dir;
    BashToolConfig config;
    config.working_directory = dir.path().string();
    BashTool tool(config);
    EXPECT_EQ(call_text(tool, Json{{"command", "echo small"}}), "small");
    EXPECT_TRUE(spill_folders_in(tmp).empty()) << "nothing spilled, nothing made";
    std::string out = call_text(tool, Json{{"command", "seq 1 20000"}});
    auto folders = spill_folders_in(tmp);
    ASSERT_EQ(folders.size(), 1u) << out;
    EXPECT_NE(out.find(folders[0].string() + "/bash-"), std::string::npos) << out;
    struct stat d {};
    ASSERT_EQ(::stat(folders[0].c_str(), &d), 0);
    EXPECT_EQ(d.st_mode & 0777, 0700u);
    EXPECT_EQ(d.st_uid, ::getuid());
    // The end of the turn deletes the spill file, and the folder with it once empty.
    clean_bash_temp_files(config.temp_files);
    EXPECT_TRUE(spill_folders_in(tmp).empty());
    // The next spill makes a fresh folder; this "turn" never ends, so the file stays in it.
    out = call_text(tool, Json{{"command", "seq 1 20000"}});
    folders = spill_folders_in(tmp);
    ASSERT_EQ(folders.size(), 1u) << out;
    EXPECT_EQ(config.temp_files->paths.size(), 1u);
    std::cout << "SPILL_FOLDER=" << folders[0].string() << std::endl;
    return;
  }
  TempDir tmp;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto r = qm::test::run_child(
      {{self, "--gtest_filter=BashOutput.DefaultSpillFolderIsMadeWhenNeededAndRemovedAtExit"},
       {{kChild, "1"}, {"TMPDIR", tmp.str()}}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto at = r.out.find("SPILL_FOLDER=" + tmp.str() + "/quillmere-bash-");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_TRUE(spill_folders_in(tmp.path()).empty()) << "the folder and the spill file left in it are removed at exit";
}

TEST(BashResult, TextForEachOutcome) {
  BashTool tool(BashToolConfig{});
  auto outcome = [](std::int32_t code, std::string text, bool timed_out = false) {
    CommandOutcome o;
    o.exit_code = code;
    o.timed_out = timed_out;
    o.output.model_text = std::move(text);
    o.output.total_bytes = o.output.model_text.size();
    return o;
  };
  struct Case {
    CommandOutcome o;
    std::string prefix;
    std::vector<std::string> notes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {outcome(0, ""), "", {}, "(no output)"},
      {outcome(2, ""), "", {}, "[exit code: 2]"},
      {outcome(1, "x"), "", {}, "[exit code: 1]\nx"},
      {outcome(0, "x"), "", {}, "x"},
      {outcome(-1, "part", true), "", {},
       "[command timed out after 600s — session was reset; partial output below (the command may still have been "
       "running)]\npart"},
      {outcome(0, "x"), "W\n", {"N1", "N2"}, "W\nN1\nN2\nx"},
      {outcome(0, ""), "W\n", {"N1"}, "W\nN1\n(no output)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool.compose_result(c.o, std::chrono::seconds(600), c.prefix, c.notes), c.want);
}

TEST(BashTool, DefinitionAndLimits) {
  BashToolConfig c;
  BashTool plain(c);
  EXPECT_EQ(plain.description().size(), 263u);
  c.working_directory = "/work/x";
  BashTool with_dir(c);
  EXPECT_TRUE(with_dir.description().ends_with(" The session starts in: /work/x."));
  EXPECT_EQ(plain.parameters().dump().substr(0, 25), "{\"properties\":{\"command\":");
  EXPECT_EQ(effective_time_limit(std::nullopt).count(), 120);
  EXPECT_EQ(effective_time_limit(0).count(), 1);
  EXPECT_EQ(effective_time_limit(601).count(), 600);
  EXPECT_EQ(effective_time_limit(600).count(), 600);
}

}  // namespace
}  // namespace qm::bash_tool::testing
