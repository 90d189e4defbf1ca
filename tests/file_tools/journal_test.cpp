/*
 * Checks the journal that lets a turn's file changes be undone. The edit and write tools of one
 * Turn share a history, which notes a file's earlier state before the first change to it, as a
 * line in index.jsonl and, where possible, a numbered copy beside it. Restoring a turn reads its
 * journal and those of later turns, puts the copies back and removes files that were new. The
 * order of turns comes from the recorded times, so the main test fixes these once a turn's changes
 * are done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "agent-core/tools/files/edit_tool.h"
#include "agent-core/tools/files/journal.h"
#include "agent-core/tools/files/write_tool.h"
#include "tests/support/temp_folder.h"

namespace qm::file_tools {
namespace {

namespace fs = std::filesystem;
using qm::test::read_file;
using qm::test::write_file;

// Every regular file under `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Folders are left out, so an empty folder that remains after its new file was removed does not
  // make two snapshots differ.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
  return out;
}

// Gives every entry of a turn's journal the time `at_ms`, so that turns made within one
// millisecond still have a known order.
void set_turn_time(const fs::path& turn, std::uint64_t at_ms) {
  std::string text;
  // The index is read completely before it is rewritten, and lines that do not parse are lost in
  // the rewrite. Call this after the turn's last change.
  for (HistoryEntry e : read_history_index(turn)) {
    e.at_ms = at_ms;
    text += e.to_json().dump() + "\n";
  }
  // The temporary stream closes at the end of the statement, so the next reader sees the whole
  // text.
  std::ofstream(turn / "index.jsonl", std::ios::binary | std::ios::trunc) << text;
}

// One model turn with its own journal folder. The history must stay declared before the tools:
// members are initialised in declaration order, and both tools copy the shared pointer while they
// are built.
struct Turn {
  std::shared_ptr<FileHistoryTurn> history;
  WriteTool write;
  EditTool edit;
  explicit Turn(const fs::path& folder)
      : history(std::make_shared<FileHistoryTurn>(folder)),
        write(settings(history)),
        edit(settings(history)) {}
  static ChangeToolSettings settings(std::shared_ptr<FileHistoryTurn> h) {
    ChangeToolSettings s;
    s.history = std::move(h);
    return s;
  }
  void edit_ok(const fs::path& p, const std::string& o, const std::string& n) {
    EditArgs a;
    a.path = p.string();
    a.old_string = o;
    a.new_string = n;
    auto out = edit.run(a);
    // ASSERT_TRUE leaves just this helper, not the calling test, which runs on with the failure
    // recorded.
    ASSERT_TRUE(out) << out.error();
  }
  void write_ok(const fs::path& p, const std::string& content) { ASSERT_TRUE(write.run(WriteArgs{p.string(), content})); }
};

class JournalTest : public ::testing::Test {
 protected:
  // Must stay the first member, since the two paths below are built from it.
  qm::test::TempFolder tmp;
  fs::path project = tmp.path() / "project";
  fs::path conversation = tmp.path() / "file-history" / "conv-1";
};

TEST_F(JournalTest, RestoringATurnUndoesItAndEveryLaterTurn) {
  write_file(project / "b.txt", "B before\n");
  write_file(project / "c.txt", "C before\n");

  Turn t1(conversation / "turn-1");
  t1.edit_ok(project / "c.txt", "before", "after turn 1");
  set_turn_time(conversation / "turn-1", 1000);
  // Taken after turn 1, so c.txt holds "after turn 1" here; undoing turn 2 must come back to this
  // state and not to the very first one.
  const auto before_turn_2 = snapshot(project);

  Turn t2(conversation / "turn-2");
  t2.write_ok(project / "a.txt", "new file\n");
  t2.edit_ok(project / "b.txt", "before", "edited once");
  t2.edit_ok(project / "b.txt", "edited once", "edited twice");
  t2.write_ok(project / "b.txt", "rewritten\n");
  set_turn_time(conversation / "turn-2", 2000);

  auto entries = turn_file_history(conversation, "turn-2");
  // Four changes to two files give two entries, because a file is journaled at its first change in
  // the turn.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, (project / "a.txt").string());
  EXPECT_FALSE(entries[0].existed);
  EXPECT_FALSE(entries[0].backup);
  EXPECT_EQ(entries[1].path, (project / "b.txt").string());
  EXPECT_TRUE(entries[1].existed);
  // The number follows the entry's place: a.txt was entry 0 and needed no copy, so 0.bak does not
  // exist and b.txt gets 1.bak.
  EXPECT_EQ(entries[1].backup, "1.bak");
  EXPECT_EQ(read_file(conversation / "turn-2" / "1.bak"), "B before\n");

  Turn t3(conversation / "turn-3");
  t3.edit_ok(project / "c.txt", "after turn 1", "after turn 3");
  // b.txt now has a copy in both turns: "B before" in turn 2 and "rewritten" in turn 3. The older
  // one must win.
  t3.write_ok(project / "b.txt", "turn 3\n");
  t3.write_ok(project / "d" / "e.txt", "also new\n");
  set_turn_time(conversation / "turn-3", 3000);

  RestoreTurnFilesResult r = restore_turn_history(conversation, "turn-2");
  // c.txt was not touched in turn 2; it comes back from turn 3's copy. b.txt is listed once
  // despite its two journal entries.
  EXPECT_EQ(r.restored, (std::vector<std::string>{(project / "b.txt").string(), (project / "c.txt").string()}));
  EXPECT_EQ(r.removed, (std::vector<std::string>{(project / "a.txt").string(), (project / "d" / "e.txt").string()}));
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(snapshot(project), before_turn_2);
  EXPECT_TRUE(fs::exists(conversation / "turn-1"));
  EXPECT_FALSE(fs::exists(conversation / "turn-2"));
  EXPECT_FALSE(fs::exists(conversation / "turn-3"));
  EXPECT_EQ(r.to_json().dump().substr(0, 13), "{\"restored\":[");

  // The restore deleted the folders of the undone turns, so a repeated call finds nothing to do
  // and reports no failure.
  RestoreTurnFilesResult again = restore_turn_history(conversation, "turn-2");
  EXPECT_TRUE(again.restored.empty() && again.removed.empty() && again.failed.empty());
}

TEST_F(JournalTest, BackupNumbersAreNeverReused) {
  fs::path turn = conversation / "turn";
  // The line feed stands in an ordinary literal after the raw one, where \n would remain a
  // backslash and a letter.
  write_file(turn / "index.jsonl", R"({"path":"/x/old","existed":true,"backup":"0.bak","at_ms":5})" "\nbroken line\n");
  write_file(turn / "0.bak", "first copy");
  write_file(turn / "1.bak", "copy of the broken line's file");
  write_file(project / "f.txt", "content of f");
  FileHistoryTurn history(turn);
  backup_before_change(history, project / "f.txt");
  auto entries = read_history_index(turn);
  ASSERT_EQ(entries.size(), 2u);
  // Counting parsed entries would give 1 and overwrite the copy that belongs to the unreadable
  // line; the next number has to pass that one too.
  EXPECT_EQ(entries[1].backup, "2.bak");
  EXPECT_EQ(read_file(turn / "1.bak"), "copy of the broken line's file");
  EXPECT_EQ(read_file(turn / "2.bak"), "content of f");

  // The same file again, also spelt with a "." part, is not recorded twice; another letter
  // case is another file.
  backup_before_change(history, project / "." / "f.txt");
  write_file(project / "F.txt", "upper");
  backup_before_change(history, project / "F.txt");
  // Three entries: /x/old, f.txt and F.txt. The broken line does not count.
  EXPECT_EQ(read_history_index(turn).size(), 3u);
}

TEST_F(JournalTest, LargeFilesAreRecordedWithoutACopy) {
  write_file(project / "limit.bin", "");
  // Resizing sets the exact length without writing the bytes. The limit itself is still copied,
  // one byte more is not.
  fs::resize_file(project / "limit.bin", kMaxBackupBytes);
  write_file(project / "over.bin", "");
  fs::resize_file(project / "over.bin", kMaxBackupBytes + 1);
  FileHistoryTurn history(conversation / "big");
  backup_before_change(history, project / "limit.bin");
  backup_before_change(history, project / "over.bin");
  backup_before_change(history, project);  // a folder: recorded, not copied
  auto entries = read_history_index(conversation / "big");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].backup, "0.bak");
  EXPECT_EQ(fs::file_size(conversation / "big" / "0.bak"), kMaxBackupBytes);
  EXPECT_TRUE(entries[1].existed);
  EXPECT_FALSE(entries[1].backup);
  auto r = restore_turn_history(conversation, "big");
  // The folder and over.bin fail for want of a copy, while limit.bin is restored from 0.bak. The
  // folder was journaled last but is reported first.
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[1], std::make_pair((project / "over.bin").string(),
                                        std::string("no backup (files over 20 MB are not backed up)")));
}

TEST_F(JournalTest, JournalReadingSkipsWhatDoesNotParse) {
  write_file(conversation / "t" / "index.jsonl",
      R"({"path":"/a","existed":true,"backup":null,"at_ms":1})" "\n"
      "{broken\n"
      "\r\n"
      R"(  ["/b", false, null, 7]  )" "\r\n"
      R"({"at_ms":3,"extra":[1],"existed":false,"path":"/c"})" "\n"
      R"({"path":"/d","existed":false})" "\n");
  auto entries = turn_file_history(conversation, "t");
  // Kept are the object, the array with its fields by position, and the object with reordered
  // fields, an extra one and no "backup". /d is dropped for its missing "at_ms".
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "/a");
  EXPECT_EQ(entries[1].path, "/b");
  EXPECT_EQ(entries[1].at_ms, 7u);
  EXPECT_EQ(entries[2].path, "/c");
  EXPECT_EQ(turn_start_time(conversation / "t"), 1u);
  // A folder without a journal has no start time, which differs from a time of 0.
  EXPECT_FALSE(turn_start_time(conversation / "none"));
}

TEST_F(JournalTest, UnsafeIdsGiveNothing) {
  write_file(conversation / "ok" / "index.jsonl", R"({"path":"/a","existed":false,"backup":null,"at_ms":1})" "\n");
  // The folder "ok" exists with a valid entry, so an empty answer for "ok/.." or "ok " comes from
  // refusing the id and not from a missing journal.
  for (std::string id : {"..", "a/b", "", "ok/..", "ok "}) {
    EXPECT_TRUE(turn_file_history(conversation, id).empty()) << id;
    auto r = restore_turn_history(conversation, id);
    EXPECT_TRUE(r.restored.empty() && r.removed.empty() && r.failed.empty()) << id;
    EXPECT_FALSE(join_safe_component(conversation, id)) << id;
  }
  EXPECT_TRUE(fs::exists(conversation / "ok"));
}

}  // namespace
}  // namespace qm::file_tools
