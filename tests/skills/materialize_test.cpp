// Building a synced skill's folder from the container's blobs, with plain test blobs.

#include "platform/text/ascii.h"
#include "tests/skills/two_devices.h"

namespace qm::skills::test_support {
namespace {

// Runs materialize_synced_skill on device b_ and checks that a skill folder appears complete or
// not at all. synced_row hashes the given contents, stores them as blobs named by their hash and
// inserts a row whose manifest points at them. A test then spoils one part, such as a blob, a path
// or a hash, and makes the call. The outcome is read from the report, the log, the user folder,
// the trash and the local hash. Blobs that can't be had yet count as waiting, while an unsafe file
// path throws SkillFetchError.
class Materialize : public TwoDevices {
 protected:
  // A live user row on the shared database whose manifest names the given files.
  catalog::Skill synced_row(std::vector<std::pair<std::string, std::string>> files, bool put_blobs = true) {
    catalog::CreateSkillRequest req;
    req.name = "fetched";
    req.source = "user";
    req.path = "fetched";
    std::vector<catalog::SkillFile> manifest;
    for (auto& [path, content] : files) {
      // The digest of the content is both the manifest's hash and the blob's file name, so a test
      // can later find a blob through row.files_manifest and overwrite it. With put_blobs false
      // the row names blobs that don't exist.
      const std::string hash = crypto::blake3_hex(std::string_view(content));
      manifest.push_back({path, hash, content.size(), false});
      if (put_blobs) write_file(container() / "blobs" / hash, content);
    }
    req.content_hash = compute(manifest);
    req.files_manifest = manifest;
    return catalog::insert_skill(*b_.pools.main->acquire(), req, std::nullopt);
  }
  // Only declared here, because the header with compute_skill_content_hash is included further
  // down, just before the body.
  static std::string compute(const std::vector<catalog::SkillFile>& m);
  std::vector<std::string> entries_of_user_folder() {
    std::vector<std::string> out;
    std::error_code ec;
    // directory_iterator would throw on a missing folder, so a user folder that was never created
    // gives an empty list, the same as one with nothing in it. Hidden entries are listed too, so a
    // leftover staging folder would show up.
    if (!fs::is_directory(b_.roots.user, ec)) return out;
    for (const auto& e : fs::directory_iterator(b_.roots.user)) out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace
}  // namespace qm::skills::test_support

#include "src/skills/manifest.h"

namespace qm::skills::test_support {
namespace {

std::string Materialize::compute(const std::vector<catalog::SkillFile>& m) { return compute_skill_content_hash(m); }

TEST_F(Materialize, WritesEveryFileAndRecordsTheHash) {
  auto row = synced_row({{"SKILL.md", "---\nname: fetched\n---\n"}, {"scripts/run.sh", "echo hi\n"}});
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
  EXPECT_TRUE(report.changed);
  EXPECT_EQ(report.waiting, 0u);
  EXPECT_EQ(read_file(b_.skill_dir("fetched") / "scripts/run.sh"), "echo hi\n");
  EXPECT_EQ(b_.local_hash(row.id), row.content_hash);
  EXPECT_EQ(entries_of_user_folder(), std::vector<std::string>{"fetched"});  // no staging left
}

TEST_F(Materialize, UnsafePathsFailAndLeaveNoStagingFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"../escape", "\"../escape\""}, {"/etc/x", "\"/etc/x\""}, {"", "\"\""},
      {"a/../../b", "\"a/../../b\""}, {".git/config", "\".git/config\""}, {"a//b", "\"a//b\""},
  };
  for (const auto& [path, quoted] : cases) {
    SCOPED_TRACE(path);
    catalog::CreateSkillRequest req;
    // The rows of all cases stay in one database during the loop, so each gets a name of its own,
    // made from its path.
    req.name = "bad" + std::to_string(std::hash<std::string>{}(path));
    req.source = "user";
    req.path = "bad";
    const std::string content = "data";
    const std::string hash = crypto::blake3_hex(std::string_view(content));
    write_file(container() / "blobs" / hash, content);
    // Both entries share a blob that exists and matches, which leaves the second path as the only
    // thing wrong with the files. The good SKILL.md comes first, so the checks below also show
    // that nothing of it stays behind.
    req.files_manifest = std::vector<catalog::SkillFile>{{"SKILL.md", hash, 4, false}, {path, hash, 4, false}};
    req.content_hash = std::string(64, '0');
    auto row = catalog::insert_skill(*b_.pools.main->acquire(), req, std::nullopt);
    SkillReconcileReport report;
    try {
      materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
      ADD_FAILURE() << "no error";
    } catch (const SkillFetchError& e) {
      EXPECT_EQ(std::string(e.what()), "unsafe skill file path: " + quoted);
    }
    EXPECT_TRUE(entries_of_user_folder().empty());
    EXPECT_FALSE(fs::exists(t_ / "escape"));
  }
}

TEST_F(Materialize, ADigestFailureAfterGoodEntriesWritesNothing) {
  auto row = synced_row({{"SKILL.md", "good"}, {"b.txt", "also good"}, {"c.txt", "will be altered"}});
  // The manifest keeps the order given to synced_row, so index 2 is c.txt. Its blob keeps the old
  // name but now holds other bytes, so the digest check fails after two good entries, and neither
  // of those may reach the user folder.
  write_file(container() / "blobs" / row.files_manifest[2].hash, "altered");
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
  EXPECT_EQ(report.waiting, 1u);
  EXPECT_FALSE(report.changed);
  EXPECT_TRUE(entries_of_user_folder().empty());
  EXPECT_FALSE(b_.local_hash(row.id));
  EXPECT_TRUE(logged("Skill blob " + row.files_manifest[2].hash + " failed to decrypt: content hash mismatch: expected " +
                     row.files_manifest[2].hash + ", got " + crypto::blake3_hex(std::string_view("altered"))));
}

TEST_F(Materialize, CorruptBlobWaitsWithItsWarningAndSetsNoLatch) {
  auto row = synced_row({{"SKILL.md", "fine"}});
  write_file(container() / "blobs" / row.files_manifest[0].hash, "CORRUPT blob");
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
  EXPECT_EQ(report.waiting, 1u);
  // A damaged blob holds up just this skill. It is counted as waiting and must not be reported as
  // locked.
  EXPECT_FALSE(report.locked);
  EXPECT_TRUE(logged("Skill blob " + row.files_manifest[0].hash +
                     " failed to decrypt: artifact is corrupt or foreign: bad magic"));
  EXPECT_TRUE(entries_of_user_folder().empty());
}

TEST_F(Materialize, WaitingCases) {
  // One report goes through all five calls and its count adds up: blob not there, no blob context,
  // a path in place of a hash, an upper-case hash, and an empty manifest. That gives the 5 checked
  // at the end; an empty manifest waits instead of producing an empty folder.
  auto missing = synced_row({{"SKILL.md", "not uploaded yet"}}, /*put_blobs=*/false);
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, missing, report);
  materialize_synced_skill(std::nullopt, b_.pools, b_.roots, missing, report);
  // A hash that is not 64 lower-case hex digits never names a file.
  auto upper = missing;
  upper.files_manifest[0].hash = "../../../etc/passwd";
  materialize_synced_skill(blobs(), b_.pools, b_.roots, upper, report);
  upper.files_manifest[0].hash = qm::text::ascii_upper(missing.files_manifest[0].hash);
  materialize_synced_skill(blobs(), b_.pools, b_.roots, upper, report);
  auto empty = missing;
  empty.files_manifest.clear();
  materialize_synced_skill(blobs(), b_.pools, b_.roots, empty, report);
  EXPECT_EQ(report.waiting, 5u);
  EXPECT_FALSE(report.changed);
  EXPECT_TRUE(entries_of_user_folder().empty());
}

TEST_F(Materialize, UnusablePathIsWarnedAndNotCounted) {
  auto row = synced_row({{"SKILL.md", "x"}});
  // This changes just the copy in memory that is passed in; the stored row keeps the path
  // "fetched".
  row.path = ".hidden";
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
  EXPECT_EQ(report.waiting, 0u);
  EXPECT_TRUE(logged("⚠️ [skills] 'fetched' has an unusable path \".hidden\""));
}

TEST_F(Materialize, OldFolderGoesToTheTrashBeforeTheRename) {
  auto row = synced_row({{"SKILL.md", "new"}});
  b_.write_skill("fetched", "old");
  SkillReconcileReport report;
  materialize_synced_skill(blobs(), b_.pools, b_.roots, row, report);
  EXPECT_EQ(read_file(b_.skill_dir("fetched") / "SKILL.md"), "new");
  ASSERT_EQ(b_.trash_count(), 1u);
  // Dereferencing the iterator is valid only because the ASSERT above has shown that the trash
  // holds an entry; on an empty folder it would be the end iterator.
  auto trashed = fs::directory_iterator(b_.roots.trash)->path();
  EXPECT_EQ(read_file(trashed / "SKILL.md"), "old");
  EXPECT_TRUE(trashed.filename().string().starts_with("fetched-"));
}

}  // namespace
}  // namespace qm::skills::test_support
