// The skill store's reading and writing rules, and the roots with the legacy folder move.

#include "src/db/catalog/assistants.h"
#include "tests/skills/two_devices.h"

namespace qm::skills::test_support {
namespace {

class Store : public TwoDevices {
 protected:
  db::PooledConnection main() { return a_.pools.main->acquire(); }
  catalog::CreateSkillRequest req(const std::string& name) {
    catalog::CreateSkillRequest r;
    r.name = name;
    r.source = "user";
    r.path = name;
    return r;
  }
};

TEST_F(Store, ColumnsAsWrittenAndRead) {
  auto r = req("minimal");
  auto s = catalog::insert_skill(*main(), r, std::nullopt);
  auto row = main()->query_opt(
      "SELECT required_tool_ids, files_manifest, allow_model_invocation, allow_user_invocation, is_enabled FROM skills "
      "WHERE id = ?",
      s.id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->is_null(0));
  EXPECT_TRUE(row->is_null(1));
  for (int i = 2; i < 5; ++i) EXPECT_EQ(row->get<std::int64_t>(i), 1);

  r = req("listed");
  r.required_tool_ids = std::vector<std::string>{};
  r.files_manifest = std::vector<catalog::SkillFile>{};
  r.is_enabled = false;
  auto l = catalog::insert_skill(*main(), r, std::string("given-id"));
  EXPECT_EQ(l.id, "given-id");
  EXPECT_EQ(main()->query_scalar<std::string>("SELECT required_tool_ids || files_manifest FROM skills WHERE id = ?", l.id),
            "[][]");
  EXPECT_FALSE(l.is_enabled);

  // Flags other than 0 read as true, NULL included; unreadable lists read as empty.
  main()->execute(
      "UPDATE skills SET is_enabled = NULL, allow_model_invocation = 2, required_tool_ids = '[1]', "
      "files_manifest = '[{\"path\":\"a\",\"hash\":\"h\"}]' WHERE id = ?",
      s.id);
  auto back = catalog::fetch_skill(*main(), s.id);
  EXPECT_TRUE(back->is_enabled);
  EXPECT_TRUE(back->allow_model_invocation);
  EXPECT_TRUE(back->required_tool_ids.empty());
  EXPECT_TRUE(back->files_manifest.empty());
  // Only a manifest that is not NULL counts as synced; "[]" does, with no hashes.
  auto synced = catalog::fetch_synced_user_skills(*main());
  ASSERT_EQ(synced.size(), 2u);
}

TEST_F(Store, SoftDeleteTakesTheLinksAndBlanksTheRowOnce) {
  main()->execute(
      "INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) VALUES "
      "('p', 'P', 'custom', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  main()->execute(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
      "('m', 'm', 'p', 'm', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  main()->execute(
      "INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) VALUES "
      "('as', 'A', '', 'm', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  auto r = req("gone");
  r.description = "d";
  r.content_hash = "h";
  auto s = catalog::insert_skill(*main(), r, std::nullopt);
  auto kept = catalog::insert_skill(*main(), req("kept"), std::nullopt);
  catalog::set_assistant_skills(*main(), "as", {s.id, kept.id});

  catalog::soft_delete_skill_row(*main(), s.id);
  EXPECT_EQ(catalog::fetch_assistant_skill_ids(*main(), "as"), std::vector<std::string>{kept.id});
  EXPECT_FALSE(catalog::fetch_skill(*main(), s.id));
  auto by_source = catalog::fetch_skills_by_source(*main(), "user");
  ASSERT_EQ(by_source[0].first.id, s.id);
  EXPECT_TRUE(by_source[0].second);
  EXPECT_FALSE(by_source[0].first.description);
  EXPECT_FALSE(by_source[0].first.content_hash);
  EXPECT_TRUE(by_source[0].first.is_enabled);  // blanked flags read as true
  const auto first_time = main()->query_scalar<std::string>("SELECT deleted_at FROM skills WHERE id = ?", s.id);
  catalog::soft_delete_skill_row(*main(), s.id);
  EXPECT_EQ(main()->query_scalar<std::string>("SELECT deleted_at FROM skills WHERE id = ?", s.id), first_time);

  // The name stays taken; only a restore brings the row back, keeping its creation time.
  EXPECT_THROW(catalog::insert_skill(*main(), req("gone"), std::nullopt), std::exception);
  auto again = req("gone");
  again.cached_instructions = "back";
  auto restored = catalog::update_skill_row(*main(), s.id, again, true);
  EXPECT_EQ(restored.cached_instructions, "back");
  EXPECT_EQ(restored.created_at, s.created_at);
}

TEST(SkillRoots, ResolutionAndTheLegacyMove) {
  qm::test::TempFolder t("skills");
  qm::test::LogCapture log;
  write_file(t / "home/.quillmere/skills/moved/SKILL.md", "m");
  write_file(t / "home/.quillmere/skills/taken/SKILL.md", "legacy copy");
  write_file(t / "data/skills/taken/SKILL.md", "mine");
  RootInputs in{t / "data", std::nullopt, t / "home"};
  auto roots = resolve_skill_roots(in);
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_EQ(roots->builtin, t / "data/builtin-skills");
  EXPECT_EQ(roots->trash, t / "data/skills-trash");
  ASSERT_EQ(roots->sources.size(), 2u);
  EXPECT_EQ(roots->sources[0].folder, t / "home/.claude/skills");
  EXPECT_EQ(roots->sources[1].folder, t / "home/.agents/skills");
  EXPECT_EQ(read_file(t / "data/skills/moved/SKILL.md"), "m");
  EXPECT_EQ(read_file(t / "data/skills/taken/SKILL.md"), "mine");
  EXPECT_TRUE(fs::exists(t / "home/.quillmere/skills/taken"));  // its name is taken: left in place
  bool logged = false;
  for (const auto& m : log.take_messages())
    logged |= m == "[skills] Moved 1 item(s) from ~/.quillmere/skills to " + (t / "data/skills").string();
  EXPECT_TRUE(logged);

  in.resource_dir = t / "res";
  in.home.reset();
  roots = resolve_skill_roots(in);
  ASSERT_TRUE(roots);
  EXPECT_EQ(roots->builtin, t / "res/builtin-skills");
  EXPECT_TRUE(roots->sources.empty());
  EXPECT_FALSE(resolve_skill_dir(*roots, "claude", "x"));
  EXPECT_EQ(resolve_skill_dir(*roots, "builtin", "x"), t / "res/builtin-skills/x");

  in.app_data = std::unexpected(std::string("no home folder"));
  EXPECT_EQ(resolve_skill_roots(in).error(), "Failed to get app data dir: no home folder");
}

TEST(SkillRoots, SkillFileMustBeARegularFile) {
  qm::test::TempFolder t("skills");
  auto roots = build_skill_roots(t / "builtin", std::nullopt, t.path());
  fs::create_directories(t / "skills/dir-named/SKILL.md");
  write_file(t / "skills/ok/SKILL.md", "x");
  write_file(t / "skills/.hidden/SKILL.md", "x");
  EXPECT_FALSE(find_skill_file(roots, "user", "dir-named"));
  EXPECT_EQ(find_skill_file(roots, "user", "ok"), t / "skills/ok/SKILL.md");
  EXPECT_FALSE(find_skill_file(roots, "user", ".hidden"));
  EXPECT_FALSE(find_skill_file(roots, "user", "../skills/ok"));
}

}  // namespace
}  // namespace qm::skills::test_support
