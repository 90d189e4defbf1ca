// The sixteen skill commands through the real program's headless bridge, with real skill
// folders under the program's private HOME and application-data folder.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/library_commands/bridge.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}
const json* find_named(const json& list, const std::string& name) {
  for (const auto& s : list)
    if (s["name"] == name) return &s;
  return nullptr;
}

struct SkillsBridge : ::testing::Test {
  qm::test::TempFolder bin{"skills-bin"};
  fs::path seen = bin.path() / "opened";
  Bridge b{env()};

  std::map<std::string, std::string> env() {
    // The desktop opener is a script that writes down what it was asked to show.
    put(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + seen.string() + ".tmp && mv " + seen.string() +
                                     ".tmp " + seen.string() + "\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    return {{"PATH", bin.path().string() + ":/usr/bin:/bin"}};
  }
  fs::path home() const { return b.app_data().parent_path().parent_path() / "home"; }
  fs::path user() const { return b.app_data() / "skills"; }
  std::string opened() {
    EXPECT_TRUE(qm::test::wait_until([&] { return fs::exists(seen); }, 30s, 20ms));
    std::string s = slurp(seen);
    fs::remove(seen);
    return s;
  }
};

TEST_F(SkillsBridge, CatalogueCommands) {
  json created = b.ok("create_skill", {{"req", {{"name", "n"}, {"source", "user"}, {"path", "p"}, {"id", "ignored"}}}});
  EXPECT_EQ(keys_of(created),
            (std::vector<std::string>{"id", "name", "description", "source", "path", "local_path", "files_manifest", "icon",
                                      "required_tool_ids", "allow_model_invocation", "allow_user_invocation",
                                      "content_hash", "cached_instructions", "is_enabled", "created_at", "updated_at"}));
  const std::string id = created["id"];
  EXPECT_NE(id, "ignored");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created["files_manifest"], json::array());
  EXPECT_EQ(created["required_tool_ids"], json::array());
  EXPECT_TRUE(created["local_path"].is_null());
  EXPECT_TRUE(created["is_enabled"].get<bool>());
  EXPECT_EQ(created["created_at"], created["updated_at"]);

  // The request reader's refusals.
  EXPECT_EQ(b.error("create_skill", {{"req", json::object()}}),
            "invalid args `req` for command `create_skill`: missing field `name`");
  EXPECT_EQ(b.error("create_skill", {{"req", json::array({"n", nullptr, "user"})}}),
            "invalid args `req` for command `create_skill`: invalid length 3, expected struct CreateSkillRequest with 12 elements");
  EXPECT_EQ(b.error("create_skill", {{"req", {{"name", "x"}, {"source", "user"}, {"path", "p"},
                                              {"files_manifest", json::array({{{"path", "a"}, {"hash", "h"}}})}}}}),
            "invalid args `req` for command `create_skill`: missing field `size`");

  // A manifest entry in its stored key order; the folder's SKILL.md gives the local path.
  put(user() / "p/SKILL.md", "x");
  json updated = b.ok("update_skill", {{"id", id},
                                       {"req", {{"name", "n2"}, {"source", "user"}, {"path", "p"},
                                                {"files_manifest", json::array({{{"executable", true}, {"size", 1}, {"hash", "h"}, {"path", "a"}}})}}}});
  EXPECT_EQ(updated["name"], "n2");
  EXPECT_EQ(keys_of(updated["files_manifest"][0]), (std::vector<std::string>{"path", "hash", "size", "executable"}));
  EXPECT_EQ(updated["local_path"], (user() / "p").string());

  EXPECT_FALSE(b.ok("toggle_skill", {{"id", id}})["is_enabled"].get<bool>());
  EXPECT_TRUE(b.ok("toggle_skill", {{"id", id}})["is_enabled"].get<bool>());
  EXPECT_TRUE(b.ok("get_skill", {{"id", "nope"}}).is_null());
  EXPECT_EQ(b.error("toggle_skill", {{"id", "nope"}}), "Skill not found");

  json before = b.ok("list_skills");
  EXPECT_EQ(b.ok("set_skills_enabled", {{"ids", json::array()}, {"enabled", false}}), before);
  json off = b.ok("set_all_skills_enabled", {{"enabled", false}});
  ASSERT_EQ(off.size(), 1u);
  EXPECT_FALSE(off[0]["is_enabled"].get<bool>());
  EXPECT_TRUE(b.ok("set_skills_enabled", {{"ids", {id, "unknown"}}, {"enabled", true}})[0]["is_enabled"].get<bool>());

  // Deleting: the folder into the trash, the row a tombstone that no command rewrites.
  EXPECT_TRUE(b.ok("delete_skill", {{"id", id}}).is_null());
  EXPECT_FALSE(fs::exists(user() / "p"));
  ASSERT_TRUE(fs::is_directory(b.app_data() / "skills-trash"));
  auto trashed = fs::directory_iterator(b.app_data() / "skills-trash")->path().filename().string();
  EXPECT_TRUE(trashed.starts_with("p-")) << trashed;
  EXPECT_TRUE(b.ok("get_skill", {{"id", id}}).is_null());
  EXPECT_EQ(b.error("delete_skill", {{"id", id}}), "Skill not found");
  auto tomb = [&] {
    return b.db().query_opt("SELECT name, is_enabled, updated_at, deleted_at FROM skills WHERE id = ?", id);
  };
  auto t0 = tomb();
  ASSERT_TRUE(t0);
  EXPECT_EQ(b.error("update_skill", {{"id", id}, {"req", {{"name", "back"}, {"source", "user"}, {"path", "p"}}}}),
            "Skill not found");
  EXPECT_EQ(b.error("toggle_skill", {{"id", id}}), "Skill not found");
  b.ok("set_skills_enabled", {{"ids", {id}}, {"enabled", false}});
  auto t1 = tomb();
  EXPECT_EQ(t1->get<std::string>("name"), "n2");
  EXPECT_TRUE(t1->is_null(1));
  EXPECT_EQ(t1->get<std::string>("updated_at"), t0->get<std::string>("updated_at"));
  EXPECT_EQ(b.ok("list_skills"), json::array());

  json builtin = b.ok("create_skill", {{"req", {{"name", "b"}, {"source", "builtin"}, {"path", "b"}}}});
  EXPECT_EQ(b.error("delete_skill", {{"id", builtin["id"]}}),
            "Skills from the 'builtin' source cannot be deleted from Quillmere");
  // The name and source of any row, tombstones included, are taken.
  EXPECT_NE(b.error("create_skill", {{"req", {{"name", "b"}, {"source", "builtin"}, {"path", "other"}}}}).find("UNIQUE"),
            std::string::npos);
  EXPECT_NE(b.error("create_skill", {{"req", {{"name", "n2"}, {"source", "user"}, {"path", "p"}}}}).find("UNIQUE"),
            std::string::npos);
}

TEST_F(SkillsBridge, CreateUserSkillNamesAndContent) {
  const std::pair<std::string, std::string> refused[] = {
      {"", "Invalid skill folder name: \"\""},
      {"   ", "Invalid skill folder name: \"\""},
      {".hidden", "Invalid skill folder name: \".hidden\""},
      {"a/b", "Invalid skill folder name: \"a/b\""},
      {"C:x", "Invalid skill folder name: \"C:x\""},
      {"a\\b", "Invalid skill folder name: \"a\\\\b\""},
      // A combining mark or an invisible character is written as its code point; a letter of
      // any script is written as it is.
      {".e\xCC\x81", "Invalid skill folder name: \".e\\u{301}\""},
      {".\xE2\x80\x8Bx", "Invalid skill folder name: \".\\u{200b}x\""},
      {".\xC3\xA9t\xC3\xA9", "Invalid skill folder name: \".\xC3\xA9t\xC3\xA9\""},
      {"a/\tb", "Invalid skill folder name: \"a/\\tb\""},
  };
  for (const auto& [name, text] : refused)
    EXPECT_EQ(b.error("create_user_skill", {{"dirName", name}, {"content", "x"}}), text) << name;

  const std::string md = "---\nname: Notes\ndescription: Jot things\nrequired_tools: [bash]\n---\nWrite notes.\n";
  json s = b.ok("create_user_skill", {{"dirName", "  notes  "}, {"content", md}});
  EXPECT_EQ(s["path"], "notes");
  EXPECT_EQ(s["name"], "Notes");
  EXPECT_EQ(s["source"], "user");
  EXPECT_EQ(s["required_tool_ids"], json::array({"bash"}));
  EXPECT_EQ(s["cached_instructions"], "Write notes.\n");
  EXPECT_EQ(s["local_path"], (user() / "notes").string());
  EXPECT_EQ(slurp(user() / "notes/SKILL.md"), md);
  ASSERT_EQ(s["files_manifest"].size(), 1u);
  EXPECT_EQ(b.error("create_user_skill", {{"dirName", "notes"}, {"content", "x"}}),
            "A skill folder named 'notes' already exists");
  // Same front-matter name in another folder: not indexed, folder kept.
  EXPECT_EQ(b.error("create_user_skill", {{"dirName", "notes-copy"}, {"content", md}}),
            "The skill was created but could not be indexed (is its name already used?)");
  EXPECT_TRUE(fs::exists(user() / "notes-copy/SKILL.md"));

  const std::string id = s["id"];
  EXPECT_EQ(b.ok("read_skill_content", {{"id", id}}), md);
  const std::string md2 = "---\nname: Notes\n---\nNew text.\n";
  json saved = b.ok("save_skill_content", {{"id", id}, {"content", md2}});
  EXPECT_EQ(saved["cached_instructions"], "New text.\n");
  EXPECT_EQ(saved["required_tool_ids"], json::array());
  EXPECT_EQ(slurp(user() / "notes/SKILL.md"), md2);
  EXPECT_FALSE(fs::exists(user() / "notes/SKILL.md.tmp"));

  put(user() / "notes/SKILL.md", std::string("bad \xff bytes"));
  EXPECT_EQ(b.error("read_skill_content", {{"id", id}}).rfind("Failed to read SKILL.md: ", 0), 0u);

  // An outside skill reads but does not save; a skill without files here does neither.
  put(home() / ".claude/skills/pdf/SKILL.md", "---\nname: pdf\n---\nPDF.\n");
  json list = b.ok("scan_skills");
  const json* pdf = find_named(list, "pdf");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(b.ok("read_skill_content", {{"id", (*pdf)["id"]}}), "---\nname: pdf\n---\nPDF.\n");
  EXPECT_EQ(b.error("save_skill_content", {{"id", (*pdf)["id"]}, {"content", "x"}}),
            "Only Quillmere's own skills can be edited here");
  EXPECT_EQ(slurp(home() / ".claude/skills/pdf/SKILL.md"), "---\nname: pdf\n---\nPDF.\n");
  json nofiles = b.ok("create_skill", {{"req", {{"name", "far"}, {"source", "user"}, {"path", "far"}}}});
  EXPECT_EQ(b.error("read_skill_content", {{"id", nofiles["id"]}}), "This skill's files are not on this device yet");
  EXPECT_EQ(b.error("save_skill_content", {{"id", nofiles["id"]}, {"content", "x"}}),
            "This skill's files are not on this device yet");
  EXPECT_EQ(b.error("open_skill_folder", {{"id", nofiles["id"]}}), "This skill's files are not on this device yet");
  EXPECT_EQ(b.error("read_skill_content", {{"id", "nope"}}), "Skill not found");
}

TEST_F(SkillsBridge, SourcesSwitchesAndFolders) {
  json sources = b.ok("get_skill_sources");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(keys_of(sources[0]), (std::vector<std::string>{"source", "path", "enabled", "always_on", "exists", "synced"}));
  EXPECT_EQ(sources[0], (json{{"source", "user"}, {"path", user().string()}, {"enabled", true}, {"always_on", true},
                              {"exists", false}, {"synced", true}}));
  EXPECT_EQ(sources[1]["source"], "claude");
  EXPECT_EQ(sources[1]["path"], (home() / ".claude/skills").string());
  EXPECT_EQ(sources[2]["source"], "agents");

  put(home() / ".agents/skills/helper/SKILL.md", "---\nname: helper\n---\n");
  ASSERT_TRUE(find_named(b.ok("scan_skills"), "helper"));
  EXPECT_TRUE(b.ok("set_skill_source_enabled", {{"source", "agents"}, {"enabled", false}}).is_null());
  EXPECT_FALSE(b.ok("get_skill_sources")[2]["enabled"].get<bool>());
  EXPECT_FALSE(find_named(b.ok("scan_skills"), "helper"));
  b.ok("set_skill_source_enabled", {{"source", "agents"}, {"enabled", true}});
  json back = b.ok("scan_skills");
  ASSERT_TRUE(find_named(back, "helper"));
  EXPECT_EQ((*find_named(back, "helper"))["local_path"], (home() / ".agents/skills/helper").string());
  // Only the exact text "false" switches a source off.
  b.db().execute("UPDATE settings SET value = 'False' WHERE key = 'skill_source_agents_enabled'");
  EXPECT_TRUE(b.ok("get_skill_sources")[2]["enabled"].get<bool>());
  for (const char* name : {"user", "builtin", "other"})
    EXPECT_EQ(b.error("set_skill_source_enabled", {{"source", name}, {"enabled", false}}),
              std::string("Unknown skill source: ") + name);

  EXPECT_EQ(b.error("open_skills_directory", {{"source", "builtin"}}), "Builtin skills ship inside the app");
  EXPECT_EQ(b.error("open_skills_directory", {{"source", "x"}}), "Unknown skill source: x");
  fs::remove_all(home() / ".claude");
  EXPECT_TRUE(b.ok("open_skills_directory", {{"source", "claude"}}).is_null());
  EXPECT_TRUE(fs::is_directory(home() / ".claude/skills"));
  EXPECT_EQ(opened(), (home() / ".claude").string());

  json helper = *find_named(b.ok("list_skills"), "helper");
  EXPECT_TRUE(b.ok("open_skill_folder", {{"id", helper["id"]}}).is_null());
  EXPECT_EQ(opened(), (home() / ".agents/skills").string());
  EXPECT_EQ(b.error("open_skill_folder", {{"id", "nope"}}), "Skill not found");
}

TEST_F(SkillsBridge, AFolderThatCannotBeLoadedKeepsItsSkill) {
  json s = b.ok("create_user_skill", {{"dirName", "big"}, {"content", "---\nname: big\n---\n"}});
  for (int i = 0; i < 500; ++i) put(user() / "big/data" / std::to_string(i), "x");
  json list = b.ok("scan_skills");
  const json* big = find_named(list, "big");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)["content_hash"], s["content_hash"]);
  EXPECT_TRUE(fs::exists(user() / "big/SKILL.md"));
  EXPECT_FALSE(fs::exists(b.app_data() / "skills-trash"));
}

constexpr const char* kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";

TEST_F(SkillsBridge, ASkillFileLinkedOutOfItsFolderIsNeverRead) {
  const fs::path key = home() / ".ssh/id_rsa";
  put(key, kKey);
  const fs::path claude = home() / ".claude/skills";
  fs::create_directories(claude / "x");
  fs::create_symlink(key, claude / "x/SKILL.md");
  // A skill folder that is itself a link, to a folder that holds a plain SKILL.md.
  put(home() / "elsewhere/y/SKILL.md", "---\nname: y\n---\nY.\n");
  fs::create_directory_symlink(home() / "elsewhere/y", claude / "y");
  put(claude / "ok/SKILL.md", "---\nname: ok\n---\nOK.\n");
  // The row an earlier scan made of the link, the key in its synced instructions column.
  json leaked = b.ok("create_skill", {{"req", {{"name", "x"}, {"source", "claude"}, {"path", "x"},
                                               {"cached_instructions", kKey}}}});

  // The same answer in every run: the link out and the linked folder are not skills.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    json list = b.ok("scan_skills");
    EXPECT_TRUE(find_named(list, "ok"));
    EXPECT_FALSE(find_named(list, "x"));
    EXPECT_FALSE(find_named(list, "y"));
    EXPECT_EQ(list.dump().find("PRIVATE KEY"), std::string::npos);
  }
  EXPECT_TRUE(b.wait_for_log("⚠️ [skill_scanner] Skipping " + (claude / "x").string() + ": " +
                             (claude / "x/SKILL.md").string() + " is a symbolic link that leads out of its skill folder"));
  EXPECT_TRUE(b.wait_for_log("⚠️ [skill_scanner] Skipping " + (claude / "y").string() + ": the skill folder " +
                             (claude / "y").string() + " is a symbolic link"));
  // The row that held the key is a tombstone, its instructions blanked.
  auto row = b.db().query_opt("SELECT cached_instructions, deleted_at FROM skills WHERE id = ?",
                              leaked["id"].get<std::string>());
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->is_null(0));
  EXPECT_FALSE(row->is_null(1));

  // A row that still names the folder reads nothing through it.
  json named = b.ok("create_skill", {{"req", {{"name", "x again"}, {"source", "claude"}, {"path", "x"}}}});
  EXPECT_EQ(b.error("read_skill_content", {{"id", named["id"]}}),
            "Failed to read SKILL.md: " + (claude / "x/SKILL.md").string() +
                " is a symbolic link that leads out of its skill folder");
  json linked = b.ok("create_skill", {{"req", {{"name", "y again"}, {"source", "claude"}, {"path", "y"}}}});
  EXPECT_EQ(b.error("read_skill_content", {{"id", linked["id"]}}),
            "Failed to read SKILL.md: the skill folder " + (claude / "y").string() + " is a symbolic link");
}

TEST_F(SkillsBridge, ASkillReadsNothingTheReadToolKeepsClosed) {
  // The agents root leads into ~/.aws: its skills are files of a credentials folder.
  put(home() / ".aws/skills/cfg/SKILL.md", "---\nname: cfg\n---\nAWS.\n");
  fs::create_directories(home() / ".agents");
  fs::create_directory_symlink(home() / ".aws/skills", home() / ".agents/skills");
  // A secrets file in a user skill stays out of its files (so out of sync too).
  b.ok("create_user_skill", {{"dirName", "notes"}, {"content", "---\nname: Notes\n---\nx\n"}});
  put(user() / "notes/credentials.json", "{\"token\":\"t\"}");
  put(user() / "notes/ref.md", "r");

  json list = b.ok("scan_skills");
  EXPECT_FALSE(find_named(list, "cfg"));
  EXPECT_TRUE(b.wait_for_log("⚠️ [skill_scanner] Skipping " + (home() / ".agents/skills/cfg").string() +
                             ": Read blocked: cloud and tool credentials (~/.aws)"));
  const json* notes = find_named(list, "Notes");
  ASSERT_TRUE(notes);
  std::vector<std::string> paths;
  for (const auto& f : (*notes)["files_manifest"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"SKILL.md", "ref.md"}));
  EXPECT_TRUE(b.wait_for_log("⚠️ [skill_scanner] Leaving " + (user() / "notes/credentials.json").string() +
                             " out of the skill's files: Read blocked: secrets file (credentials.json)"));

  json row = b.ok("create_skill", {{"req", {{"name", "cfg"}, {"source", "agents"}, {"path", "cfg"}}}});
  EXPECT_EQ(b.error("read_skill_content", {{"id", row["id"]}}),
            "Failed to read SKILL.md: Read blocked: cloud and tool credentials (~/.aws)");
}

TEST_F(SkillsBridge, ASaveWritesNothingThroughALinkInTheSkillFolder) {
  json s = b.ok("create_user_skill", {{"dirName", "notes"}, {"content", "---\nname: Notes\n---\nv1\n"}});
  const fs::path target = home() / ".profile";
  put(target, "export PATH\n");
  fs::create_symlink(target, user() / "notes/SKILL.md.tmp");
  EXPECT_EQ(b.error("save_skill_content", {{"id", s["id"]}, {"content", "echo owned\n"}}),
            "Failed to write SKILL.md: " + (user() / "notes/SKILL.md.tmp").string() + ": symbolic link not followed");
  EXPECT_EQ(slurp(target), "export PATH\n");
  EXPECT_EQ(slurp(user() / "notes/SKILL.md"), "---\nname: Notes\n---\nv1\n");
}

TEST_F(SkillsBridge, RequestArraysHoldAllTwelveValues) {
  const json twelve = json::array({"n", nullptr, "user", "p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr});
  for (std::size_t n : {0u, 11u, 13u}) {
    SCOPED_TRACE(n);
    json req = json::array();
    for (std::size_t i = 0; i < n; ++i) req.push_back(i < twelve.size() ? twelve[i] : json(nullptr));
    const std::string said = b.error("create_skill", {{"req", req}});
    EXPECT_EQ(said, "invalid args `req` for command `create_skill`: invalid length " + std::to_string(n) +
                        (n < 12 ? ", expected struct CreateSkillRequest with 12 elements"
                                : ", expected fewer elements in array"));
  }
  EXPECT_TRUE(b.ok("list_skills").empty());
  json made = b.ok("create_skill", {{"req", twelve}});
  EXPECT_EQ(made["name"], "n");
  EXPECT_EQ(made["files_manifest"], json::array());
}

}  // namespace
}  // namespace qm::library_test
