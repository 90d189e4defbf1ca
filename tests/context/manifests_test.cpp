// The permission manifests: naming rule, counts, the fs exceptions, bundles, scopes and sets.
#include <gtest/gtest.h>

#include <set>

#include "src/context/manifests.h"

using namespace qm::context;

namespace {
// Built once and kept until the program ends, so the references that man() hands out stay valid in
// every test.
const ManifestMap& manifests() {
  static const ManifestMap m = build_manifest_map();
  return m;
}
// at() throws for an unknown key, so a mistyped module name fails the test instead of creating an
// empty manifest.
const PermissionManifest& man(const char* key) { return manifests().at(key); }
// Only for permissions that have an allowed scope: the optional is dereferenced unchecked, and
// plain command permissions leave it empty. The order of the paths is kept, because callers
// compare vectors.
std::vector<std::string> paths_of(const Permission& p) {
  std::vector<std::string> out;
  for (const auto& e : *p.scope_allowed) {
    EXPECT_EQ(e.member, "path");
    out.push_back(e.value);
  }
  return out;
}
}  // namespace

TEST(Manifests, KeysAndCounts) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifests()) keys.push_back(k);
  // Also pins the iteration order, which is by bytes: "core" comes before "core:app" because it is
  // a prefix of it.
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources",
                                            "core:tray", "core:webview", "core:window", "dialog",
                                            "fs", "opener", "process", "updater"}));
  struct Case {
    const char* key;
    std::size_t permissions, default_members, sets;
  };
  // Core modules have an allow and a deny permission for each command, so their counts are even:
  // the 28 of core:app are 14 commands. The opener's 7 is odd because allow-default-urls has no
  // deny partner. "core" has no permissions of its own, only 9 members that point to other
  // manifests.
  const Case cases[] = {
      {"core", 0, 9, 0},         {"core:app", 28, 7, 0},    {"core:event", 8, 4, 0},
      {"core:image", 10, 5, 0},  {"core:menu", 44, 22, 0},  {"core:path", 16, 8, 0},
      {"core:resources", 2, 1, 0}, {"core:tray", 22, 11, 0}, {"core:webview", 36, 4, 0},
      {"core:window", 152, 26, 0}, {"dialog", 10, 5, 0},    {"fs", 136, 3, 151},
      {"opener", 7, 3, 0},       {"process", 4, 2, 0},      {"updater", 8, 4, 0},
  };
  for (const auto& c : cases) {
    const auto& m = man(c.key);
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.key;
    // ASSERT, because the lines below dereference the optional default.
    ASSERT_TRUE(m.default_permission) << c.key;
    EXPECT_EQ(m.default_permission->identifier, "default");
    EXPECT_EQ(m.default_permission->description, "");
    EXPECT_EQ(m.default_permission->members.size(), c.default_members) << c.key;
    EXPECT_EQ(m.permission_sets.size(), c.sets) << c.key;
    EXPECT_FALSE(m.global_value_json);
  }
}

TEST(Manifests, CoreModulesFollowTheNamingRuleWithoutException) {
  for (const auto& [key, m] : manifests()) {
    // The colon matters: it skips the umbrella "core" manifest along with the plugins.
    if (!key.starts_with("core:")) continue;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(id.find('_'), std::string::npos) << id;
      // Exactly one command across both lists. The next line relies on this when it takes element
      // 0 of whichever list is filled.
      ASSERT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
      const auto& cmd = p.commands_allowed.empty() ? p.commands_denied[0] : p.commands_allowed[0];
      // For the command "remove_at" in the allow list, the command part is "remove-at" and the
      // expected identifier "allow-remove-at".
      auto expected = (p.commands_allowed.empty() ? "deny-" : "allow-") + permission_command_part(cmd);
      EXPECT_EQ(id, expected);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.scope_allowed);
      EXPECT_FALSE(p.scope_denied);
      EXPECT_EQ(p.number, 0u);
    }
    // A module's default names permissions of its own manifest by bare identifier. The umbrella
    // "core" differs: its members have the form "core:window:default", as checked at the end of
    // this test.
    for (const auto& member : m.default_permission->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
    }
  }
  const auto& res = man("core:resources");
  EXPECT_TRUE(res.permissions.contains("allow-close"));
  EXPECT_TRUE(res.permissions.contains("deny-close"));
  EXPECT_EQ(man("core:menu").permissions.at("allow-remove-at").commands_allowed,
            std::vector<std::string>{"remove_at"});
  EXPECT_EQ(man("core").default_permission->members[2], "core:window:default");
}

TEST(Manifests, FsCommandPermissionsAndBundles) {
  const auto& fs = man("fs");
  struct Case {
    const char* id;
    std::vector<std::string> allowed;
  };
  // In fs an identifier does not always stand for one command. allow-write-file brings "open" and
  // "write" along, the bundles list many commands, and deny or scope permissions allow none, so
  // their list is empty.
  const Case cases[] = {
      {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}},
      {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}},
      {"allow-write-file", {"write_file", "open", "write"}},
      {"deny-write-file", {}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                     "write", "write_file", "write_text_file"}},
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
      {"scope", {}},
      {"deny-webview-data-linux", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fs.permissions.at(c.id).commands_allowed, c.allowed) << c.id;
  // Not a mirror of its allow partner: that one covers the "_next" command too, while this denies
  // only the named command.
  EXPECT_EQ(fs.permissions.at("deny-read-text-file-lines").commands_denied,
            std::vector<std::string>{"read_text_file_lines"});
  // "size" is part of read-meta but not of read-all, so granting a read set does not allow it.
  auto read_all = fs.permissions.at("read-all").commands_allowed;
  EXPECT_EQ(std::count(read_all.begin(), read_all.end(), "size"), 0);
  // A copy, so the insert below leaves the shared manifest alone. The two bundles must be equal
  // including order, with "mkdir" at the front as the only difference.
  auto write_files = fs.permissions.at("write-files").commands_allowed;
  write_files.insert(write_files.begin(), "mkdir");
  EXPECT_EQ(write_files, fs.permissions.at("write-all").commands_allowed);
}

TEST(Manifests, FsScopesAndSets) {
  const auto& fs = man("fs");
  EXPECT_EQ(paths_of(fs.permissions.at("scope-appdata-recursive")),
            (std::vector<std::string>{"$APPDATA", "$APPDATA/**"}));
  EXPECT_EQ(paths_of(fs.permissions.at("scope-exe-index")), std::vector<std::string>{"$EXE"});
  EXPECT_EQ(paths_of(fs.permissions.at("scope-applocaldata")),
            (std::vector<std::string>{"$APPLOCALDATA", "$APPLOCALDATA/*"}));
  EXPECT_EQ(paths_of(fs.permissions.at("scope-app-index")),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                      "$APPLOG"}));
  // The five app folders listed above, each with two entries.
  EXPECT_EQ(paths_of(fs.permissions.at("scope-app-recursive")).size(), 10u);

  struct SetCase {
    const char* id;
    std::vector<std::string> members;
  };
  // In the allow sets the first member supplies the commands and the second the paths:
  // allow-temp-write-recursive is write-all limited to the recursive temp scope. deny-default
  // consists of denials only.
  const SetCase sets[] = {
      {"allow-app-meta", {"read-meta", "scope-app-index"}},
      {"allow-appdata-read", {"read-all", "scope-appdata"}},
      {"allow-appdata-read-recursive", {"read-all", "scope-appdata-recursive"}},
      {"allow-temp-write-recursive", {"write-all", "scope-temp-recursive"}},
      {"allow-video-meta-recursive", {"read-meta", "scope-video-recursive"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  for (const auto& s : sets) EXPECT_EQ(fs.permission_sets.at(s.id).members, s.members) << s.id;
  // The map is sorted, so checking its first and last identifier bounds all the others: none may
  // sort before "allow-app-meta" or after "deny-default".
  EXPECT_EQ(fs.permission_sets.begin()->first, "allow-app-meta");
  EXPECT_EQ(fs.permission_sets.rbegin()->first, "deny-default");
  EXPECT_FALSE(fs.permission_sets.contains("allow-music-read"));
  for (const auto& [id, set] : fs.permission_sets) {
    EXPECT_EQ(set.description, "");
    // Each member must exist in the fs manifest itself. A colon would mark a reference to another
    // manifest, and no set may contain one.
    for (const auto& m : set.members) {
      EXPECT_TRUE(fs.permissions.contains(m)) << id << " names " << m;
      EXPECT_EQ(m.find(':'), std::string::npos);
    }
  }
  // Granting "deny-default" allows nothing.
  EXPECT_TRUE(allowed_commands_of(manifests(), "fs", "deny-default").empty());
}

TEST(Manifests, OpenerProcessUpdater) {
  const auto& op = man("opener");
  EXPECT_EQ(op.default_permission->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  // Grants no command, only the four URL patterns. It therefore has an effect only together with a
  // permission such as allow-open-url, which the default lists beside it.
  EXPECT_TRUE(op.permissions.at("allow-default-urls").commands_allowed.empty());
  EXPECT_EQ(op.permissions.at("allow-default-urls").scope_allowed->size(), 4u);
  auto opener_cmds = allowed_commands_of(manifests(), "opener", "default");
  EXPECT_EQ(std::count(opener_cmds.begin(), opener_cmds.end(), "open_path"), 0);

  // The manifest's own default includes "exit". The command access table grants less, so this list
  // does not say what the app may call.
  EXPECT_EQ(allowed_commands_of(manifests(), "process", "default"),
            (std::vector<std::string>{"exit", "restart"}));
  const auto& up = man("updater");
  EXPECT_EQ(up.default_permission->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  // Permissions iterate in byte order, where "allow-download-and-install" precedes
  // "allow-install". The default members above keep their listed order, with install first, so
  // neither order can be derived from the other.
  std::vector<std::string> order;
  for (const auto& [k, v] : up.permissions) order.push_back(k);
  EXPECT_LT(std::find(order.begin(), order.end(), "allow-download-and-install"),
            std::find(order.begin(), order.end(), "allow-install"));
  // Listed order again: "allow-open" stands last, although it would sort before "allow-save".
  EXPECT_EQ(man("dialog").default_permission->members,
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save",
                                      "allow-open"}));
}
