// The container's blob collector, the key it reads from a blob file's name, and the attachment
// collector, over real folders whose last-write times the tests set and a real database.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "platform/fs/file_open.h"
#include "src/blob_sync/attachment_gc.h"
#include "src/blob_sync/container_gc.h"
#include "src/blob_sync/listing.h"
#include "src/blob_sync/names.h"
#include "tests/blob_sync/fixture.h"
#include "tests/support/log_capture.h"

namespace qm::blob_sync::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Exactly 64 lower-case hex digits, the shape the ".tmp-" rule asks for in front of the suffix.
// The cases below drop a digit, add one or swap one for "g" to land just outside the rule.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A final ".tmp-uploading" is cut from whatever precedes it. Otherwise the last ".tmp-" is cut
// only if it sits at byte 64 and the 64 bytes before it are hex digits; failing that, the whole
// name is the key. With 63 digits and ".tmp-x" the suffix starts at byte 63, so nothing is cut.
TEST(BlobFileKey, NameRules) {
  // Upper-case digits pass as hex, and the key comes back in the case it had, not folded to lower
  // case.
  const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {kHex64, kHex64},
      {kHex64 + ".tmp-uploading", kHex64},
      {"anything.tmp-uploading", "anything"},
      {kHex64 + ".tmp-0190abcd", kHex64},
      {upper + ".tmp-x", upper},
      {kHex64 + ".tmp-", kHex64},
      // A second ".tmp-": the last one is not at byte 64, so the whole name is the key.
      {kHex64 + ".tmp-a.tmp-b", kHex64 + ".tmp-a.tmp-b"},
      // ...unless the name ends in ".tmp-uploading", which rule 1 takes first.
      {kHex64 + ".tmp-a.tmp-uploading", kHex64 + ".tmp-a"},
      {kHex64.substr(0, 63) + ".tmp-x", kHex64.substr(0, 63) + ".tmp-x"},
      {kHex64 + "0.tmp-x", kHex64 + "0.tmp-x"},
      {"g" + kHex64.substr(1) + ".tmp-x", "g" + kHex64.substr(1) + ".tmp-x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(blob_file_key(c.name), c.key) << c.name;
}

// An entry goes when three things hold together: it is a regular file, it is at least 14 days old,
// and its key is named by neither a live files row nor a skill's manifest. Each entry below has a
// known answer to those three, so a change to one condition shows up under the entry's name.
TEST(GcContainerBlobs, KeepsWhatIsNamedOrYoungAndRemovesTheRest) {
  Profile p;
  const std::int64_t day = 86400;
  const std::string live = p.add_file("live", "files/live.txt", "live");
  const std::string dead = p.add_file("dead", "files/dead.txt", "dead");
  // The row stays in the table, so it is deleted_at, not a missing row, that stops it from
  // protecting its blob.
  p.pool->execute("UPDATE files SET deleted_at = ? WHERE id = 'dead'", ago(0));
  // This hash is named by the skills row's files_manifest and by no files row, so its blob
  // survives only if the manifests are read as well.
  const std::string skill_only = sc::content_hash(std::string_view("skill file"));
  p.pool->execute(
      "INSERT INTO skills (id, name, source, path, files_manifest, created_at, updated_at) VALUES "
      "('s', 's', 'user', 's', ?, ?, ?)",
      fmt::format(R"([{{"path":"SKILL.md","hash":"{}","size":1}}])", skill_only), ago(0), ago(0));
  // Two unnamed blobs with different content, because the name is the hash and each side of the
  // age limit needs a file of its own: one is set to 14 days, the other to 13.
  const std::string orphan = sc::content_hash(std::string_view("orphan"));
  const std::string orphan13 = sc::content_hash(std::string_view("orphan13"));

  struct Entry {
    std::string name;
    std::int64_t age;
    bool stays;
    enum Kind { File, Folder, Link } kind = File;
  };
  // Five entries are marked to go: dead, orphan, orphan's upload file, and the two live-based
  // names whose ".tmp-" part does not reduce to the live hash. The "future" file has an age of
  // minus one day, a last-write time ahead of the clock, and counts as young.
  const std::vector<Entry> entries = {
      {live, 400 * day, true},
      {live + ".tmp-uploading", 400 * day, true},
      {live + ".tmp-0190aa", 400 * day, true},
      {skill_only, 400 * day, true},
      {dead, 14 * day, false},
      {orphan, 14 * day, false},
      {orphan13, 13 * day, true},
      {orphan + ".tmp-uploading", 20 * day, false},
      {live + ".tmp-a.tmp-b", 20 * day, false},  // keyed by the whole name
      {live.substr(0, 63) + ".tmp-x", 20 * day, false},
      {sc::content_hash(std::string_view("future")), -day, true},
      {"folder-old", 400 * day, true, Entry::Folder},
      {"link-old", 400 * day, true, Entry::Link},
  };
  // The link's target lies outside the blobs folder, so that following the link instead of
  // skipping it would show as damage here.
  const fs::path outside = p.home / "outside-target";
  qm::test::write_file(outside, "must survive");
  for (const auto& e : entries) {
    const fs::path path = p.blobs / e.name;
    if (e.kind == Entry::Folder) {
      fs::create_directories(path / "inner");
    } else if (e.kind == Entry::Link) {
      fs::create_directories(p.blobs);
      fs::create_symlink(outside, path);
    } else {
      qm::test::write_file(path, "sealed");
    }
    // The age is set last, since writing the file or creating the inner folder moves the
    // last-write time to now.
    set_age(path, e.age);
  }
  // The target is made old too, so its survival cannot be put down to its being young.
  set_age(outside, 400 * day);

  qm::test::LogCapture log;
  auto r = gc_container_blobs(*p.pool, p.container, kContainerBlobMinAgeSecs);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, 5u);
  // symlink_status examines the link itself. A plain exists on the path would follow it and report
  // on the target instead.
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(p.blobs / e.name)), e.stays) << e.name;
  EXPECT_TRUE(fs::exists(p.blobs / "folder-old/inner"));
  EXPECT_EQ(qm::test::read_file(outside), "must survive");
  EXPECT_THAT(log.take_messages(), ElementsAre("Blob GC removed 5 orphan(s)"));

  // Nothing left to remove: no line at all.
  auto again = gc_container_blobs(*p.pool, p.container, kContainerBlobMinAgeSecs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_THAT(log.take_messages(), IsEmpty());
}

// Both failures come back as the error instead of a count of 0, so a caller can tell a failed run
// from one that found nothing to remove.
TEST(GcContainerBlobs, FailuresOfTheQueryOrTheListingAreTheError) {
  {
    Profile p;  // no "blobs" folder at all
    auto r = gc_container_blobs(*p.pool, p.container, kContainerBlobMinAgeSecs);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().full(), HasSubstr("No such file or directory"));
  }
  {
    Profile p;
    const std::string orphan = p.put_blob("orphan");
    // Thirty days is past the limit and no row names this blob, so a working run would remove it.
    // It must still be there afterwards: without the list of live names, nothing can be judged an
    // orphan.
    set_age(p.blobs / orphan, 30 * 86400);
    p.pool->execute("ALTER TABLE files RENAME TO files_gone");
    auto r = gc_container_blobs(*p.pool, p.container, kContainerBlobMinAgeSecs);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().full(), HasSubstr("no such table: files"));
    EXPECT_TRUE(fs::exists(p.blobs / orphan));
  }
}

// A file that another device removed between this device's listing and its removal is a logged
// miss; the collection goes on with the next file.
TEST(GcContainerBlobs, FileRemovedByAnotherDeviceFirstIsALoggedMiss) {
  // This test walks the collector's two steps by hand, listing and then removal, because the race
  // needs a change between them that a single call to gc_container_blobs leaves no room for.
  Profile p;
  const std::string a = p.put_blob("a");
  const std::string b = p.put_blob("b");
  set_age(p.blobs / a, 30 * 86400);
  set_age(p.blobs / b, 30 * 86400);
  // The listing is taken while both files exist, so it still holds an entry for the first one
  // after that file is gone.
  auto listing = list_with_ages(p.container, kBlobsFolder);
  ASSERT_TRUE(listing);
  fs::remove(p.blobs / a);  // the other device wins the race
  std::size_t removed = 0;
  std::vector<std::string> misses;
  for (const auto& e : listing->entries) {
    // An error code converts to true when it holds an error, so this branch is the miss; the loop
    // then carries on with the next entry.
    if (auto ec = remove_listed(*listing, e.name)) misses.push_back(e.name + ": " + ec.message());
    else ++removed;
  }
  EXPECT_EQ(removed, 1u);
  EXPECT_THAT(misses, ElementsAre(a + ": No such file or directory"));
}

// Sets or clears the immutable flag of a file; false where the file system has none.
bool set_immutable(const fs::path& p, bool on) {
  // Reading and changing inode flags needs just an open descriptor, so read-only access is enough,
  // and it also works for clearing the flag on a file that can no longer be opened for writing.
  fsys::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  // The set call replaces the whole flag word, so the one bit is changed in the value just read
  // and the file's other flags are kept.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  // Linux also refuses this to a process without the CAP_LINUX_IMMUTABLE capability, so false can
  // come from missing privilege as well.
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A file the collector cannot remove is a warning with its path and the system's reason, and the
// collection goes on with the other files.
TEST(GcContainerBlobs, FileThatCannotBeRemovedIsLoggedAndTheRestGo) {
  Profile p;
  const std::string stuck = p.put_blob("stuck");
  const std::string other = p.put_blob("other");
  set_age(p.blobs / stuck, 30 * 86400);
  set_age(p.blobs / other, 30 * 86400);
  // Without the flag the file could be removed like the other one and the expectations below would
  // not apply, so the test is skipped, not failed.
  if (!set_immutable(p.blobs / stuck, true)) GTEST_SKIP() << "no immutable flag on this file system";
  qm::test::LogCapture log;
  auto r = gc_container_blobs(*p.pool, p.container, kContainerBlobMinAgeSecs);
  // The flag is cleared before the first assertion, because ASSERT_TRUE leaves the test on failure
  // and an immutable file would then block the clean-up of its folder.
  set_immutable(p.blobs / stuck, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1u);
  // The warning comes first, as the loop meets the file, and the total comes last. It counts files
  // really removed, so two orphans with one stuck give 1.
  EXPECT_THAT(log.take_messages(), ElementsAre("Blob GC could not remove " + (p.blobs / stuck).string() +
                                                   ": Operation not permitted",
                                               "Blob GC removed 1 orphan(s)"));
  EXPECT_TRUE(fs::exists(p.blobs / stuck));
  EXPECT_FALSE(fs::exists(p.blobs / other));
}

// The attachment collector: rows and stored files, by the ages the two passes use.
TEST(RunAttachmentGc, TombstonesUnlinkedRowsAndRemovesUnnamedFiles) {
  // The run has two passes whose order matters. The first tombstones rows that no live message
  // links to, with a limit between 23 and 25 hours, and blanks their storage path. The second
  // removes files in "files" that no row names, with a limit between 59 and 61 minutes. Blanking
  // the path is what frees a tombstoned row's file for the second pass in the same run.
  Profile p;
  const std::int64_t hour = 3600;
  p.pool->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', ?, ?)", ago(0), ago(0));
  p.pool->execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES "
      "('m-live', 'c', 'user', 'x', ?), ('m-dead', 'c', 'user', 'y', ?)",
      ago(0), ago(0));
  // The message is only marked deleted and its link row stays, so the first pass has to look at
  // the message's own deleted_at, not just at whether a link exists.
  p.pool->execute("UPDATE messages SET deleted_at = ? WHERE id = 'm-dead'", ago(0));
  struct Row {
    std::string id;
    std::int64_t created_ago;
    const char* link;  // message linked, "" for none
    bool tombstoned;
  };
  const std::vector<Row> rows = {
      {"unlinked-23h", 23 * hour, "", false},
      {"unlinked-25h", 25 * hour, "", true},
      {"dead-message-25h", 25 * hour, "m-dead", true},
      {"live-message-25h", 25 * hour, "m-live", false},
  };
  // Numbers the link rows, so that their ids l0 and l1 differ.
  int n = 0;
  for (const auto& r : rows) {
    p.pool->execute(
        "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
        "VALUES (?, ?, 1, 'text/plain', ?, ?, ?, ?)",
        r.id, r.id, "files/" + r.id + ".txt", sc::content_hash(r.id), ago(r.created_ago), ago(r.created_ago));
    qm::test::write_file(p.attachments / "files" / (r.id + ".txt"), r.id);
    // Two hours is past the limit for stored files, so whether this file stays depends on its row
    // alone.
    set_age(p.attachments / "files" / (r.id + ".txt"), 2 * hour);
    // Tests the first character: the empty string starts with the terminating zero and so means no
    // link.
    if (*r.link)
      p.pool->execute(
          "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
          "VALUES (?, ?, 'file', ?, ?)",
          "l" + std::to_string(n++), r.link, r.id, ago(0));
  }
  // Stored files no row names, by age; a folder and a link are never touched.
  struct Stored {
    std::string name;
    std::int64_t age;
    bool stays;
  };
  // The ages sit a minute on either side of one hour. The negative age puts the last-write time an
  // hour ahead, which counts as young, so the file stays.
  const std::vector<Stored> stored = {
      {"orphan-59m.png", 59 * 60, true}, {"orphan-61m.png", 61 * 60, false}, {"orphan-future.png", -hour, true}};
  for (const auto& s : stored) {
    qm::test::write_file(p.attachments / "files" / s.name, "x");
    set_age(p.attachments / "files" / s.name, s.age);
  }
  fs::create_directories(p.attachments / "files/sub-folder");
  // Five hours is well past the limit, so what spares the folder, and the link below, is their
  // type and not their age.
  set_age(p.attachments / "files/sub-folder", 5 * hour);
  qm::test::write_file(p.home / "outside.png", "outside");
  fs::create_symlink(p.home / "outside.png", p.attachments / "files/link.png");
  set_age(p.attachments / "files/link.png", 5 * hour);
  // No row names this page and it is old enough to go, yet it lies in a sibling of "files", which
  // the pass must leave alone.
  qm::test::write_file(p.attachments / "fetch/page.html", "fetched");
  set_age(p.attachments / "fetch/page.html", 5 * hour);
  // A live row elsewhere whose storage path ends in a name keeps that name here too.
  p.pool->execute(
      "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
      "VALUES ('elsewhere', 'e', 1, 'text/plain', 'other/kept.png', NULL, ?, ?)",
      ago(0), ago(0));
  // With a link to a live message the first pass leaves this row's storage path in place, and the
  // second pass can still read the name kept.png from it.
  p.pool->execute(
      "INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, created_at) "
      "VALUES ('l-else', 'm-live', 'file', 'elsewhere', ?)",
      ago(0));
  qm::test::write_file(p.attachments / "files/kept.png", "kept");
  set_age(p.attachments / "files/kept.png", 5 * hour);

  // Taken before the run as the lower bound for deleted_at. The two are compared as text, which
  // follows time order because RFC 3339 writes the largest unit first.
  const std::string before = qm::format_rfc3339(std::chrono::system_clock::now());
  qm::test::LogCapture log;
  run_attachment_gc(*p.pool, p.attachments);
  // The three removed files are orphan-61m.png and those of the two rows just tombstoned,
  // unlinked-25h and dead-message-25h.
  EXPECT_THAT(log.take_messages(), ElementsAre("🧹 [attachment_gc] Tombstoned 2 unlinked file row(s)",
                                               "🧹 [attachment_gc] Removed 3 unreferenced blob(s)"));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    auto row = p.pool->query_one(
        "SELECT deleted_at, updated_at, storage_path, content_hash, file_name, file_size, mime_type FROM files "
        "WHERE id = ?",
        r.id);
    // Read as optional because a row that was kept has NULL here.
    auto deleted_at = row.get<std::optional<std::string>>(0);
    EXPECT_EQ(deleted_at.has_value(), r.tombstoned);
    // A tombstoned row's file goes in the same run (its storage path is blanked); a kept one stays.
    EXPECT_EQ(fs::exists(p.attachments / "files" / (r.id + ".txt")), !r.tombstoned);
    // A tombstone keeps the row and its id but clears what described the file. The hash becomes
    // NULL while the text columns become empty strings, and updated_at takes the same time as
    // deleted_at.
    if (r.tombstoned) {
      EXPECT_GE(*deleted_at, before);
      EXPECT_EQ(row.get<std::string>(1), *deleted_at);
      EXPECT_EQ(row.get<std::string>(2), "");
      EXPECT_FALSE(row.get<std::optional<std::string>>(3).has_value());
      EXPECT_EQ(row.get<std::string>(4), "");
      EXPECT_EQ(row.get<std::int64_t>(5), 0);
      EXPECT_EQ(row.get<std::string>(6), "");
    }
  }
  for (const auto& s : stored) EXPECT_EQ(fs::exists(p.attachments / "files" / s.name), s.stays) << s.name;
  EXPECT_TRUE(fs::is_directory(p.attachments / "files/sub-folder"));
  EXPECT_TRUE(fs::is_symlink(p.attachments / "files/link.png"));
  EXPECT_EQ(qm::test::read_file(p.home / "outside.png"), "outside");
  EXPECT_TRUE(fs::exists(p.attachments / "fetch/page.html"));
  EXPECT_TRUE(fs::exists(p.attachments / "files/kept.png"));
}

// The two passes fail independently: an error in the first is logged and the second still does its
// work.
TEST(RunAttachmentGc, FailingTombstoneStatementStillLetsTheBlobPassRun) {
  Profile p;
  qm::test::write_file(p.attachments / "files/orphan.bin", "x");
  set_age(p.attachments / "files/orphan.bin", 2 * 3600);
  // The tombstone statement's subquery reads message_attachments; without it the statement fails.
  p.pool->execute("ALTER TABLE message_attachments RENAME TO links_gone");
  qm::test::LogCapture log;
  run_attachment_gc(*p.pool, p.attachments);
  auto lines = log.take_messages();
  // An assertion that stops the test, since the lines are indexed below and a shorter list would
  // be read past its end.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("🧹 [attachment_gc] Unlinked file pass failed: no such table: message_attachments"));
  EXPECT_EQ(lines[1], "🧹 [attachment_gc] Removed 1 unreferenced blob(s)");
  EXPECT_FALSE(fs::exists(p.attachments / "files/orphan.bin"));
}

TEST(RunAttachmentGc, MissingFilesFolderAndFailingPathQuery) {
  {
    Profile p;
    // An absent "files" folder means nothing to remove: the result is 0 without a log line. The
    // container collector differs here, as it reports its missing folder as an error.
    fs::remove_all(p.attachments / "files");
    qm::test::LogCapture log;
    // The second pass is called directly so that its result can be checked; through
    // run_attachment_gc the tests see just the log lines and the files.
    auto r = remove_unreferenced_blobs(*p.pool, p.attachments, kStoredFileMinAgeSecs);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_THAT(log.take_messages(), IsEmpty());
  }
  {
    Profile p;
    qm::test::write_file(p.attachments / "files/orphan.bin", "x");
    set_age(p.attachments / "files/orphan.bin", 2 * 3600);
    // Both passes need this table, so two lines are logged. The second line belongs to the blob
    // pass, which must remove nothing when it cannot learn which names are in use.
    p.pool->execute("ALTER TABLE files RENAME TO files_gone");
    qm::test::LogCapture log;
    run_attachment_gc(*p.pool, p.attachments);
    auto lines = log.take_messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], HasSubstr("🧹 [attachment_gc] Blob pass failed: no such table: files"));
    EXPECT_TRUE(fs::exists(p.attachments / "files/orphan.bin"));
  }
}

TEST(RunAttachmentGc, AStopRequestSkipsWhatHasNotBegun) {
  Profile p;
  qm::test::write_file(p.attachments / "files/orphan.bin", "x");
  set_age(p.attachments / "files/orphan.bin", 2 * 3600);
  std::stop_source stop;
  // The stop is requested before the call, so neither pass begins, and a file that is old and
  // unnamed stays in place without a log line.
  stop.request_stop();
  qm::test::LogCapture log;
  run_attachment_gc(*p.pool, p.attachments, stop.get_token());
  EXPECT_THAT(log.take_messages(), IsEmpty());
  EXPECT_TRUE(fs::exists(p.attachments / "files/orphan.bin"));
}

TEST(CollectReferencedFileNames, LastComponentsOnly) {
  std::unordered_set<std::string> names;
  // Names are added to the caller's set. "dir/" ends in a separator and has no last component, and
  // the name with the byte \xff is not valid UTF-8; both add nothing, so five paths give three
  // names.
  collect_referenced_file_names({"files/a.png", "/abs/b.txt", "c", "dir/", "x/\xff.bin"}, names);
  EXPECT_EQ(names, (std::unordered_set<std::string>{"a.png", "b.txt", "c"}));
}

}  // namespace
}  // namespace qm::blob_sync::test
