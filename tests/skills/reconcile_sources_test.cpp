// The reconcile pass over the ordinary sources (built-in and outside sources): folder to row,
// one way.

#include "tests/skills/two_devices.h"

namespace qm::skills::test_support {
namespace {

// Runs reconcile_skills on device a_ for the built-in folder and an outside one, and checks how
// the rows follow the folders. Each test writes or removes skill folders, runs the pass and reads
// the rows back by source, often twice to compare a first index with a later change. The list of
// scan folders matters as much as their content: a source left out of it loses its rows. No blob
// context is passed, since these sources are read straight from disk.
class Sources : public TwoDevices {
 protected:
  fs::path claude() const { return t_ / "home/.claude/skills"; }
  std::vector<SkillScanDir> with_claude() const {
    return {{a_.roots.builtin, "builtin"}, {a_.roots.user, "user"}, {claude(), "claude"}};
  }
  SkillReconcileReport run(const std::vector<SkillScanDir>& dirs) {
    return reconcile_skills(a_.pools, a_.roots, dirs, std::nullopt);
  }
  // The bool is the deleted mark. Deleted rows are returned as well, which lets tests check
  // .second instead of a missing row.
  std::vector<std::pair<catalog::Skill, bool>> rows(const std::string& source) {
    return catalog::fetch_skills_by_source(*a_.pools.main->acquire(), source);
  }
};

TEST_F(Sources, BuiltinIdIsTakenOnlyWhenItIsAUuid) {
  const std::string uuid = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  write_file(a_.roots.builtin / "with-id/SKILL.md", "---\nid: " + uuid + "\nname: With id\n---\n");
  write_file(a_.roots.builtin / "bad-id/SKILL.md", "---\nid: not-a-uuid\n---\n");
  // With the extra x this id has 37 characters and is no UUID. The next one is a valid UUID, but
  // ids from outside sources aren't taken either way.
  write_file(claude() / "outside/SKILL.md", "---\nid: " + uuid + "x\nname: outside\n---\n");
  write_file(claude() / "outside-uuid/SKILL.md", "---\nid: 0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c\n---\n");
  run(with_claude());
  auto builtin = rows("builtin");
  ASSERT_EQ(builtin.size(), 2u);
  EXPECT_EQ(builtin[0].first.name, "With id");
  EXPECT_EQ(builtin[0].first.id, uuid);
  EXPECT_EQ(builtin[1].first.name, "bad-id");  // no name: the folder's
  EXPECT_NE(builtin[1].first.id, "not-a-uuid");
  EXPECT_EQ(builtin[1].first.id.size(), 36u);
  for (const auto& [s, deleted] : rows("claude")) EXPECT_NE(s.id, "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  // Ordinary sources keep no manifest and no local hash.
  EXPECT_TRUE(builtin[0].first.files_manifest.empty());
  EXPECT_TRUE(catalog::fetch_skill_local_states(*a_.pools.local->acquire()).empty());
}

TEST_F(Sources, UpdateKeepsTheUsersSwitchAndRestoreTurnsItOn) {
  write_file(claude() / "pdf/SKILL.md", "---\nname: pdf\n---\nv1");
  run(with_claude());
  auto id = rows("claude")[0].first.id;
  catalog::toggle_skill_row(*a_.pools.main->acquire(), id);
  write_file(claude() / "pdf/SKILL.md", "---\nname: pdf\n---\nv2");
  EXPECT_TRUE(run(with_claude()).changed);
  auto s = catalog::fetch_skill(*a_.pools.main->acquire(), id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cached_instructions, "v2");
  EXPECT_FALSE(s->is_enabled);
  EXPECT_FALSE(run(with_claude()).changed);

  // The folder is still there, so the next run brings the row back. It comes back switched on
  // although the user had switched it off, unlike the plain update above.
  catalog::soft_delete_skill_row(*a_.pools.main->acquire(), id);
  EXPECT_TRUE(run(with_claude()).changed);
  s = catalog::fetch_skill(*a_.pools.main->acquire(), id);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->is_enabled);
}

TEST_F(Sources, StaleRowsGoExceptBuiltinOnes) {
  write_file(a_.roots.builtin / "kept/SKILL.md", "x");
  write_file(claude() / "gone/SKILL.md", "x");
  run(with_claude());
  // Both folders vanish in the same way, so the different outcome below comes from the source
  // alone: the claude row is marked deleted and the builtin one stays.
  fs::remove_all(a_.roots.builtin / "kept");
  fs::remove_all(claude() / "gone");
  log_.take();
  EXPECT_TRUE(run(with_claude()).changed);
  EXPECT_TRUE(logged("[skills] Removing stale skill 'gone' (claude)"));
  EXPECT_TRUE(rows("claude")[0].second);
  EXPECT_FALSE(rows("builtin")[0].second);
}

TEST_F(Sources, SourceNoLongerScannedIsDroppedSilently) {
  write_file(claude() / "pdf/SKILL.md", "x");
  run(with_claude());
  log_.take();
  // These folders don't include claude, so its row is marked deleted even though pdf is still on
  // disk.
  EXPECT_TRUE(run(a_.dirs()).changed);
  EXPECT_TRUE(rows("claude")[0].second);
  for (const auto& l : log_.take()) EXPECT_EQ(l.message.find("Removing stale"), std::string::npos) << l.message;
}

TEST_F(Sources, FolderThatCannotBeLoadedKeepsItsRow) {
  write_file(claude() / "big/SKILL.md", "x");
  run(with_claude());
  // With SKILL.md this makes 501 files, one over the manifest's limit. The folder exists but fails
  // to load, which must not be taken for a removal.
  for (int i = 0; i < 500; ++i) write_file(claude() / "big/files" / std::to_string(i), "x");
  log_.take();
  run(with_claude());
  EXPECT_FALSE(rows("claude")[0].second);
  bool warned = false;
  for (const auto& l : log_.take()) warned |= l.message.starts_with("⚠️ [skill_scanner] Failed to parse ");
  EXPECT_TRUE(warned);
}

TEST_F(Sources, MissingScanFolderCountsZero) {
  // The claude folder was never created here. It still appears in the summary with a zero, and the
  // pass doesn't fail.
  run(with_claude());
  EXPECT_TRUE(logged("📋 [skill_scanner] Discovered 0 skill(s) (0 builtin, 0 user, 0 claude)"));
}

}  // namespace
}  // namespace qm::skills::test_support
