// The command access table and the authority every "plugin:..." call passes first.
#include <gtest/gtest.h>

#include <set>

#include "src/context/access.h"
#include "src/context/app_context.h"

using namespace qm::context;

namespace {

// Built once on first use and then shared by the tests that call it. The result is a const
// reference, so one test cannot change what the next one sees.
const CommandAccessAuthority& authority() {
  static const CommandAccessAuthority a(build_manifest_map(), build_command_access_table());
  return a;
}

// Compared as a whole string, so the wording, the spacing and the unchanged command text are all
// part of what the table test pins.
std::string refusal(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

// Keys in `allowed` look like "plugin:fs|read_file"; for module "fs" this yields "read_file". The
// prefix includes the bar, so a module whose name merely starts with "fs" is not picked up as
// well.
std::set<std::string> keys_of_module(const CommandAccessTable& t, const std::string& module) {
  std::set<std::string> out;
  auto prefix = "plugin:" + module + "|";
  for (const auto& [k, v] : t.allowed)
    if (k.starts_with(prefix)) out.insert(k.substr(prefix.size()));
  return out;
}

// Drops order and repeats, so the comparisons with keys_of_module test membership alone.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

// A default Caller{} stands for a local page in the main window, so the outcome here depends on
// the command text only; the next test varies the caller instead.
TEST(CommandAccess, CallsFromTheMainWindowPassOrAreRefusedByTable) {
  struct Case {
    std::string command;
    bool allowed;
  };
  // The refused rows differ in kind: "exit" and "size" are commands the manifests know but the
  // table does not grant, "shell" has no manifest, "plugin:fs" lacks the bar, and the last two
  // show that matching is exact in case and trailing space. "scope-app-index" passes as a command
  // because the fs permission create-app-specific-dirs lists it among its commands.
  const Case cases[] = {
      {"plugin:fs|read_text_file", true},      {"plugin:fs|write_file", true},
      {"plugin:fs|scope-app-index", true},     {"plugin:window|set_theme", true},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:process|restart", true},        {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:app|version", true},            {"plugin:dialog|open", true},
      {"plugin:event|listen", true},           {"plugin:resources|close", true},
      {"plugin:process|exit", false},          {"plugin:fs|size", false},
      {"plugin:opener|open_path", false},      {"plugin:window|close", false},
      {"plugin:window|start_dragging", false}, {"plugin:window|create", false},
      {"plugin:webview|create_webview_window", false},
      {"plugin:app|app_hide", false},          {"plugin:shell|execute", false},
      {"plugin:fs", false},                    {"plugin:|", false},
      {"plugin:FS|read_file", false},          {"plugin:fs|read_file ", false},
  };
  for (const auto& c : cases) {
    auto r = check_command_access(authority(), c.command, Caller{});
    EXPECT_EQ(r.has_value(), c.allowed) << c.command;
    // EXPECT_EQ does not stop the test, so a wrongly granted command still arrives here; error()
    // may only be read when the result holds no value.
    if (!c.allowed && !r) {
      EXPECT_EQ(r.error(), refusal(c.command));
    }
  }
}

TEST(CommandAccess, OnlyTheMainWindowOnOwnPagesIsGranted) {
  struct Case {
    Caller caller;
    bool allowed;
  };
  // The window label must equal "main" exactly: neither "Main" nor "main2" will do. A different
  // webview label inside that window still passes, since the entries name no webviews. The remote
  // row has the right labels and fails on its context alone.
  const Case cases[] = {
      {Caller{"main", "main", {}}, true},
      {Caller{"main", "other", {}}, true},
      {Caller{"fetch-1", "fetch-1", {}}, false},
      {Caller{"Main", "main", {}}, false},
      {Caller{"main2", "main2", {}}, false},
      {Caller{"main", "main", {CallContext::Kind::Remote, "https://evil.example/"}}, false},
  };
  for (const auto& c : cases) {
    // One command with two entries in the table and one without that doubling, so a second entry
    // cannot open the command to another caller.
    for (const char* cmd : {"plugin:fs|read_file", "plugin:window|title"}) {
      auto r = authority().check(cmd, c.caller);
      EXPECT_EQ(r.has_value(), c.allowed) << cmd << " from " << c.caller.window;
    }
  }
}

// A name without the "plugin:" prefix passes from any window, even one with an empty label, and
// its grant has an empty plugin name.
TEST(CommandAccess, OwnCommandsAreNeverTested) {
  for (const char* window : {"main", "fetch-window", ""}) {
    auto r = authority().check("send_message", Caller{window, window, {}});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->plugin.empty());
  }
}

TEST(CommandAccess, GrantsCarryThePluginGlobalScope) {
  auto fs = authority().check("plugin:fs|read_text_file", Caller{});
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->plugin, "fs");
  EXPECT_EQ(fs->command, "read_text_file");
  ASSERT_EQ(fs->entries.size(), 2u);  // granted twice; outcome unchanged
  // A set, because order and repeats of the paths do not matter here; the opener patterns below
  // are compared as a vector, so there the order counts.
  std::set<std::string> paths;
  for (const auto& e : fs->scope.allow) {
    EXPECT_EQ(e.member, "path");
    paths.insert(e.value);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"$APPDATA", "$APPDATA/**"}));
  EXPECT_TRUE(fs->scope.deny.empty());

  auto op = authority().check("plugin:opener|open_url", Caller{});
  ASSERT_TRUE(op);
  std::vector<std::string> urls;
  for (const auto& e : op->scope.allow) urls.push_back(e.value);
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // A plugin without a global scope still gets a grant, with an empty allow list.
  auto win = authority().check("plugin:window|title", Caller{});
  ASSERT_TRUE(win);
  EXPECT_TRUE(win->scope.allow.empty());
}

// Pins the size and uniformity of the table, so an added or lost grant shows up even if no other
// test names the command.
TEST(CommandAccess, TableShape) {
  auto t = build_command_access_table();
  std::size_t entries = 0;
  std::set<std::string> doubled;
  for (const auto& [k, v] : t.allowed) {
    entries += v.size();
    // Cuts the 10 characters of "plugin:fs|" without checking the module. Should a key such as
    // "plugin:window|title" ever be doubled, "dow|title" would land in the set and the comparison
    // below would fail.
    if (v.size() == 2) doubled.insert(k.substr(std::string("plugin:fs|").size()));
    for (const auto& e : v) {
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_EQ(e.context.kind, CallContext::Kind::Local);
      EXPECT_FALSE(e.scope);
    }
  }
  EXPECT_EQ(t.allowed.size(), 127u);
  // The 127 keys plus one extra entry for each of the 11 doubled fs commands give 138.
  EXPECT_EQ(entries, 138u);
  EXPECT_EQ(doubled, (std::set<std::string>{"exists", "mkdir", "open", "read_dir", "read_file",
                                            "read_text_file", "read_text_file_lines",
                                            "read_text_file_lines_next", "write", "write_file",
                                            "write_text_file"}));
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_FALSE(t.own_commands);
  EXPECT_EQ(t.global_scopes.size(), 2u);
}

// The table is the resolved form of the manifests' grants; both must say the same.
TEST(CommandAccess, TableAgreesWithTheManifests) {
  auto map = build_manifest_map();
  auto table = build_command_access_table();
  for (const char* module : {"app", "event", "image", "menu", "path", "resources", "tray",
                             "webview"}) {
    EXPECT_EQ(keys_of_module(table, module),
              as_set(allowed_commands_of(map, std::string("core:") + module, "default")))
        << module;
  }
  auto window = as_set(allowed_commands_of(map, "core:window", "default"));
  // The one window command granted beyond the module's default set.
  window.insert("set_theme");
  EXPECT_EQ(keys_of_module(table, "window"), window);
  for (const char* plugin : {"dialog", "updater"})
    EXPECT_EQ(keys_of_module(table, plugin), as_set(allowed_commands_of(map, plugin, "default")))
        << plugin;
  EXPECT_EQ(keys_of_module(table, "opener"), as_set(allowed_commands_of(map, "opener", "default")));
  // Written out because the table is narrower than the manifest here: the process default also
  // allows "exit".
  EXPECT_EQ(keys_of_module(table, "process"), (std::set<std::string>{"restart"}));

  // The fs grants are the union of the default and the two recursive app data sets; the set
  // absorbs commands that several of them allow.
  auto fs = as_set(allowed_commands_of(map, "fs", "default"));
  for (const char* set : {"allow-appdata-read-recursive", "allow-appdata-write-recursive"})
    for (const auto& c : allowed_commands_of(map, "fs", set)) fs.insert(c);
  EXPECT_EQ(keys_of_module(table, "fs"), fs);

  // The umbrella "core" default reaches every core module's default commands.
  auto core_all = allowed_commands_of(map, "core", "default");
  // 62 is the sum for the eight modules looped over above (7 + 4 + 5 + 22 + 8 + 1 + 11 + 4) and 26
  // is core:window. "set_theme" is not part of it.
  EXPECT_EQ(core_all.size(), 62u + 26u);
}

TEST(CommandAccess, ContextCarriesTheAuthority) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.authority);
  // Refused although the process manifest's default lists it, which shows that the context uses
  // the resolved table and not the plugin defaults.
  EXPECT_FALSE(ctx.authority->check("plugin:process|exit", Caller{}));
  EXPECT_TRUE(ctx.authority->check("plugin:process|restart", Caller{}));
  EXPECT_EQ(ctx.authority->manifests().size(), 15u);
}
