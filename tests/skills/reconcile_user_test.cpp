// The reconcile pass over the user's own (synced) skills, on two devices that share the synced
// database and the sync container: every line of the row table and of the folder table.

#include "tests/skills/two_devices.h"

namespace qm::skills::test_support {
namespace {

std::string md(const std::string& name, const std::string& body) {
  return "---\nname: " + name + "\ndescription: about " + name + "\n---\n" + body;
}

class UserSkills : public TwoDevices {
 protected:
  // "notes" indexed on A, its blobs uploaded, and fetched on B.
  std::string share_notes() {
    a_.write_skill("notes", md("notes", "v1\n"));
    write_file(a_.skill_dir("notes") / "ref/extra.txt", "extra");
    EXPECT_TRUE(a_.run().changed);
    upload(a_);
    auto rb = b_.run(blobs());
    EXPECT_EQ(rb.waiting, 0u);
    EXPECT_TRUE(rb.changed);
    log_.take();
    return row("notes").first.id;
  }
};

TEST_F(UserSkills, NewFolderIsIndexedWithItsManifestAndLocalHash) {
  a_.write_skill("notes", md("notes", "Take notes.\n"));
  auto r = a_.run();
  EXPECT_TRUE(r.changed);
  auto [skill, deleted] = row("notes");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(skill.path, "notes");
  EXPECT_EQ(skill.description, "about notes");
  EXPECT_EQ(skill.cached_instructions, "Take notes.\n");
  ASSERT_EQ(skill.files_manifest.size(), 1u);
  EXPECT_EQ(skill.files_manifest[0].path, "SKILL.md");
  EXPECT_EQ(a_.local_hash(skill.id), skill.content_hash);
  // Unchanged: nothing to do (row table line 8).
  EXPECT_FALSE(a_.run().changed);
}

TEST_F(UserSkills, WithoutBlobContextASyncedSkillWaitsAndNothingIsWritten) {
  a_.write_skill("notes", md("notes", "v1\n"));
  a_.run();
  upload(a_);
  auto r = b_.run();
  EXPECT_EQ(r.waiting, 1u);
  EXPECT_FALSE(r.changed);
  EXPECT_FALSE(fs::exists(b_.skill_dir("notes")));
}

TEST_F(UserSkills, MissingFilesAreFetchedOnTheOtherDevice) {
  const std::string id = share_notes();
  EXPECT_EQ(read_file(b_.skill_dir("notes") / "SKILL.md"), md("notes", "v1\n"));
  EXPECT_EQ(read_file(b_.skill_dir("notes") / "ref/extra.txt"), "extra");
  EXPECT_EQ(b_.local_hash(id), row("notes").first.content_hash);
  EXPECT_FALSE(b_.run(blobs()).changed);
}

TEST_F(UserSkills, AnEditHereIsPushedAndTheOtherDeviceFetchesIt) {
  const std::string id = share_notes();
  const auto old_hash = row("notes").first.content_hash;
  a_.write_skill("notes", md("notes", "v2\n"));
  EXPECT_TRUE(a_.run().changed);  // line 12: the row's hash is this device's last one
  EXPECT_NE(row("notes").first.content_hash, old_hash);
  EXPECT_EQ(row("notes").first.cached_instructions, "v2\n");
  upload(a_);
  auto r = b_.run(blobs());  // line 10: B's folder is as B last saw it
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(read_file(b_.skill_dir("notes") / "SKILL.md"), md("notes", "v2\n"));
  EXPECT_EQ(b_.trash_count(), 1u);  // the old folder went to the trash first
  EXPECT_EQ(b_.local_hash(id), row("notes").first.content_hash);
  EXPECT_TRUE(logged("[skills] Fetched 'notes' from sync"));
}

TEST_F(UserSkills, EditedOnBothSidesKeepsThisDevicesFiles) {
  share_notes();
  a_.write_skill("notes", md("notes", "from A\n"));
  a_.run();
  b_.write_skill("notes", md("notes", "from B\n"));
  auto r = b_.run(blobs());  // line 11
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(logged("[skills] 'notes' changed here and on another device; keeping this device's files"));
  EXPECT_EQ(row("notes").first.cached_instructions, "from B\n");
  EXPECT_EQ(read_file(b_.skill_dir("notes") / "SKILL.md"), md("notes", "from B\n"));
}

TEST_F(UserSkills, FolderWithoutLocalHashOverwritesTheRow) {
  a_.write_skill("notes", md("notes", "A\n"));
  a_.run();
  b_.write_skill("notes", md("notes", "B made this alone\n"));
  auto r = b_.run();  // line 13
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(row("notes").first.cached_instructions, "B made this alone\n");
  EXPECT_EQ(b_.local_hash(row("notes").first.id), row("notes").first.content_hash);
}

TEST_F(UserSkills, RowThatNoLongerMatchesItsFolderIsRewritten) {
  a_.write_skill("notes", md("notes", "body\n"));
  a_.run();
  const auto id = row("notes").first.id;
  auto req = build_skill_record(*load_skill_dir(a_.skill_dir("notes"), "user"));
  req.cached_instructions = "stale text";
  catalog::update_skill_row(*a_.pools.main->acquire(), id, req, false);
  EXPECT_TRUE(a_.run().changed);  // line 7
  EXPECT_EQ(row("notes").first.cached_instructions, "body\n");
  catalog::delete_skill_local_state(*a_.pools.local->acquire(), id);
  EXPECT_FALSE(a_.run().changed);  // line 9: only the local hash is written
  EXPECT_EQ(a_.local_hash(id), row("notes").first.content_hash);
}

TEST_F(UserSkills, DeletionHereReachesTheOtherDeviceAsATrashMove) {
  const std::string id = share_notes();
  fs::remove_all(a_.skill_dir("notes"));
  EXPECT_TRUE(a_.run().changed);  // line 5
  EXPECT_TRUE(logged("[skills] Skill folder 'notes' was removed here; deleting the skill"));
  EXPECT_TRUE(row("notes").second);
  EXPECT_FALSE(row("notes").first.content_hash);
  EXPECT_FALSE(a_.local_hash(id));

  EXPECT_TRUE(b_.run(blobs()).changed);  // line 1
  EXPECT_TRUE(logged("[skills] 'notes' was deleted on another device; moving its folder to trash"));
  EXPECT_FALSE(fs::exists(b_.skill_dir("notes")));
  EXPECT_EQ(b_.trash_count(), 1u);
  EXPECT_FALSE(b_.local_hash(id));
  EXPECT_FALSE(b_.run(blobs()).changed);  // line 4
}

TEST_F(UserSkills, DeletedElsewhereButEditedHereComesBack) {
  share_notes();
  fs::remove_all(a_.skill_dir("notes"));
  a_.run();
  b_.write_skill("notes", md("notes", "kept on B\n"));
  EXPECT_TRUE(b_.run(blobs()).changed);  // line 2
  auto [skill, deleted] = row("notes");
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(skill.is_enabled);
  EXPECT_EQ(skill.cached_instructions, "kept on B\n");
}

TEST_F(UserSkills, TombstoneWithoutFolderDropsTheLocalHash) {
  const std::string id = share_notes();
  fs::remove_all(a_.skill_dir("notes"));
  a_.run();
  fs::remove_all(b_.skill_dir("notes"));
  ASSERT_TRUE(b_.local_hash(id));
  EXPECT_FALSE(b_.run(blobs()).changed);  // line 3
  EXPECT_FALSE(b_.local_hash(id));
}

TEST_F(UserSkills, FolderTableCases) {
  // Tombstone of the same name: restored under the new folder (line 2).
  a_.write_skill("notes", md("notes", "one\n"));
  a_.run();
  fs::remove_all(a_.skill_dir("notes"));
  a_.run();
  a_.write_skill("notes-2", md("notes", "two\n"));
  EXPECT_TRUE(a_.run().changed);
  auto [skill, deleted] = row("notes");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(skill.path, "notes-2");

  // A copy under another folder name with the same name is skipped (line 4).
  a_.write_skill("copy", md("notes", "two\n"));
  a_.run();
  EXPECT_TRUE(logged("⚠️ [skills] Skipping 'copy': another skill folder already uses the name 'notes'"));
  EXPECT_EQ(catalog::fetch_skills_by_source(*a_.pools.main->acquire(), "user").size(), 1u);

  // A live row whose folder is not here moves to the folder that carries its name (line 3).
  b_.write_skill("elsewhere", md("notes", "B\n"));
  auto r = b_.run();
  EXPECT_EQ(r.waiting, 1u);  // the row's own folder is missing first (row line 6)
  EXPECT_EQ(row("notes").first.path, "elsewhere");
}

TEST_F(UserSkills, RenamingAnIndexedFolderSettlesOnTheNextRun) {
  a_.write_skill("old", md("named", "x\n"));
  a_.run();
  fs::rename(a_.skill_dir("old"), a_.skill_dir("new"));
  a_.run();
  EXPECT_TRUE(logged("⚠️ [skills] Failed to index 'named': Skill not found"));
  EXPECT_TRUE(row("named").second);
  a_.run();
  auto [skill, deleted] = row("named");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(skill.path, "new");
}

TEST_F(UserSkills, FolderThatCannotBeLoadedIsNotADeletion) {
  const std::string id = share_notes();
  const auto hash = row("notes").first.content_hash;
  for (int i = 0; i < 500; ++i) write_file(a_.skill_dir("notes") / "many" / std::to_string(i), "x");
  a_.run();
  EXPECT_TRUE(logged("⚠️ [skills] Skill folder 'notes' could not be read; keeping 'notes' as it is"));
  auto [skill, deleted] = row("notes");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(skill.content_hash, hash);
  EXPECT_EQ(a_.local_hash(id), hash);
  // The other device sees nothing to do, and keeps its copy.
  EXPECT_FALSE(b_.run(blobs()).changed);
  EXPECT_TRUE(fs::exists(b_.skill_dir("notes") / "SKILL.md"));
  EXPECT_EQ(b_.trash_count(), 0u);
}

TEST_F(UserSkills, LogsTheScanSummaryPerSource) {
  a_.write_skill("one", md("one", ""));
  a_.write_skill("two", md("two", ""));
  write_file(a_.skill_dir(".hidden") / "SKILL.md", "x");
  fs::create_directories(a_.skill_dir("no-skill-file"));
  write_file(a_.roots.user / "plain-file", "x");
  a_.run();
  EXPECT_TRUE(logged("📋 [skill_scanner] Discovered 2 skill(s) (0 builtin, 2 user)"));
}

}  // namespace
}  // namespace qm::skills::test_support
