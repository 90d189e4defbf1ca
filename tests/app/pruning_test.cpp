// Age-based pruning on real folders with real modification times.
#include <gtest/gtest.h>

#include <fstream>

#include "src/app/pruning.h"
#include "tests/app/test_support.h"

using namespace qm::app;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {
// Lays out folders with chosen modification times, runs a pruning call on them and checks which
// paths are left. Each test takes one `now` and uses it both to date the files and as the prune
// call's clock, so an age of exactly the limit can be tested to the second. `touch` makes the
// parent folders, writes one byte and sets the time last, because writing would reset it.
void touch(const fs::path& p, Clock::time_point when) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  fs::last_write_time(p, when);
}
}  // namespace

TEST(Pruning, ToolOutputAges) {
  qm::test::TempFolder tmp;
  auto root = tmp.path() / "tool-outputs";
  auto now = Clock::now();
  const auto week = kToolOutputMaxAge;
  struct Case {
    const char* file;
    Clock::duration age;
    bool removed;
  };
  // Ages are subtracted from `now`, so the negative one dates its file an hour ahead. The first
  // two rows pin the limit: exactly seven days stays, one second more goes.
  const Case cases[] = {
      {"c1/exactly-seven-days.txt", week, false},
      {"c1/one-second-older.txt", week + seconds(1), true},
      {"c1/young.txt", seconds(10), false},
      {"c1/future.txt", -seconds(3600), false},
      {"c2/old-a.txt", week + seconds(100), true},
      {"c2/old-b.txt", week * 3, true},
  };
  for (const auto& c : cases) touch(root / c.file, now - c.age);
  // Ten weeks is far past the limit, so only its place directly in the root can keep this file.
  touch(root / "plain-old-file.txt", now - week * 10);
  fs::create_directories(root / "c3/old-subfolder");
  fs::last_write_time(root / "c3/old-subfolder", now - week * 10);

  // Three files count: one-second-older, old-a and old-b. The emptied c2 folder goes too but is
  // not in the number.
  EXPECT_EQ(prune_old_entries(root, week, now), 3u);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(root / c.file), c.removed) << c.file;
  EXPECT_TRUE(fs::exists(root / "c1"));
  EXPECT_FALSE(fs::exists(root / "c2")) << "emptied conversation folder goes";
  EXPECT_TRUE(fs::exists(root / "plain-old-file.txt")) << "files in the root are never removed";
  EXPECT_TRUE(fs::exists(root / "c3/old-subfolder")) << "sub-folders are never removed";

  EXPECT_EQ(prune_old_entries(tmp.path() / "missing", week, now), 0u);
}

TEST(Pruning, FileHistoryTurns) {
  qm::test::TempFolder tmp;
  auto root = tmp.path() / "file-history";
  auto now = Clock::now();
  const auto month = kFileHistoryMaxAge;
  touch(root / "c1/turn-old/index.jsonl", now - month - seconds(1));
  touch(root / "c1/turn-old/backup-young.bin", now);  // goes with its turn
  touch(root / "c1/turn-new/index.jsonl", now - seconds(5));
  // Its backup is five times the limit old, yet the turn stays because it has no index.jsonl to
  // take an age from.
  touch(root / "c1/turn-no-journal/backup.bin", now - month * 5);
  touch(root / "c2/turn-a/index.jsonl", now - month * 2);
  touch(root / "c2/turn-b/index.jsonl", now - month - seconds(60));
  touch(root / "c3/turn-exact/index.jsonl", now - month);
  touch(root / "stray-file", now - month * 9);

  // The three are turn-old, turn-a and turn-b: whole turn folders are counted, not the files in
  // them. turn-exact sits right at the limit and stays.
  EXPECT_EQ(prune_file_history(root, month, now), 3u);
  EXPECT_FALSE(fs::exists(root / "c1/turn-old"));
  EXPECT_TRUE(fs::exists(root / "c1/turn-new/index.jsonl"));
  EXPECT_TRUE(fs::exists(root / "c1/turn-no-journal/backup.bin"));
  EXPECT_FALSE(fs::exists(root / "c2")) << "emptied conversation folder goes";
  EXPECT_TRUE(fs::exists(root / "c3/turn-exact/index.jsonl"));
  EXPECT_TRUE(fs::exists(root / "stray-file"));
  EXPECT_EQ(prune_file_history(tmp.path() / "missing", month, now), 0u);
}

TEST(Pruning, RemoveConversationToolOutputs) {
  qm::test::TempFolder tmp;
  auto root = tmp.path() / "tool-outputs";
  touch(root / "conv-1/out.txt", Clock::now());
  touch(root / "conv-2/out.txt", Clock::now());
  touch(tmp.path() / "outside.txt", Clock::now());
  // Joined to the root, these ids would name its parent, the root itself, a sibling conversation
  // or, as an absolute path replaces the root, /tmp. None may delete anything.
  for (const char* id : {"..", ".", "", "../tool-outputs", "conv-1/../conv-2", "/tmp"})
    remove_conversation_tool_outputs(root, id);
  EXPECT_TRUE(fs::exists(root / "conv-1/out.txt"));
  EXPECT_TRUE(fs::exists(root / "conv-2/out.txt"));
  EXPECT_TRUE(fs::exists(tmp.path() / "outside.txt"));
  // An id without a folder is an ordinary case and must pass without an error.
  remove_conversation_tool_outputs(root, "never-spilled");
  remove_conversation_tool_outputs(root, "conv-1");
  EXPECT_FALSE(fs::exists(root / "conv-1"));
  EXPECT_TRUE(fs::exists(root / "conv-2/out.txt"));
}
