/*
 * Decides whether a caller may run a command and which scope lists go with it.
 * build_command_access_table fills a fixed table that maps full command names to access entries
 * and plugins to global scopes. CommandAccessAuthority holds such a table and tests calls against
 * it: denials first, then the allowed entries that fit the caller's context and its window or
 * webview. A plugin command without a fitting entry is refused. The grant it returns holds copies
 * of the entries and scopes, so merging scopes for one call does not alter the table.
 */
#include "src/context/access.h"

#include <set>

#include "platform/text/wildcard.h"

namespace qm::context {
namespace {

using Strings = std::vector<std::string>;

// Only the window pattern is set; the entry keeps its default context and carries no webview
// patterns of its own.
AccessEntry main_window_entry() {
  AccessEntry e;
  e.windows = {"main"};
  return e;
}

// The key is the full command text that check looks up, such as "plugin:fs|open". Granting a
// command twice adds a second entry and does not replace the first.
void grant(CommandAccessTable& t, std::string_view module, const Strings& commands) {
  for (const auto& c : commands)
    t.allowed["plugin:" + std::string(module) + "|" + c].push_back(main_window_entry());
}

}  // namespace

// Fills only the allowed commands and the global scopes. Denials, command scopes and the
// own-command flag keep their defaults, and a command not named here is refused once it carries
// the plugin prefix.
CommandAccessTable build_command_access_table() {
  CommandAccessTable t;
  grant(t, "app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                   "shell_version", "version"});
  grant(t, "dialog", {"ask", "confirm", "message", "open", "save"});
  grant(t, "event", {"emit", "emit_to", "listen", "unlisten"});
  grant(t, "fs",
        {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
         "read_dir", "read_file", "read_text_file", "read_text_file_lines",
         "read_text_file_lines_next", "remove", "rename", "scope-app-index",
         "scope-app-recursive", "seek", "stat", "truncate", "unwatch", "watch", "write",
         "write_file", "write_text_file"});
  // These were granted by two permissions each; the repeat changes no outcome.
  grant(t, "fs", {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
                  "read_text_file_lines", "read_text_file_lines_next", "write", "write_file",
                  "write_text_file"});
  grant(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  grant(t, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
         "set_checked", "set_enabled", "set_icon", "set_text", "text"});
  grant(t, "opener", {"open_url", "reveal_item_in_dir"});
  grant(t, "path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                    "resolve", "resolve_directory"});
  grant(t, "process", {"restart"});
  grant(t, "resources", {"close"});
  grant(t, "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                    "set_tooltip", "set_visible"});
  grant(t, "updater", {"check", "download", "download_and_install", "install"});
  grant(t, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                       "webview_size"});
  grant(t, "window",
        {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
         "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
         "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
         "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
         "scale_factor", "set_theme", "theme", "title"});

  ScopeLists fs_scope;
  for (int i = 0; i < 2; ++i) {
    fs_scope.allow.push_back({"path", "$APPDATA"});
    fs_scope.allow.push_back({"path", "$APPDATA/**"});
  }
  t.global_scopes.emplace("fs", std::move(fs_scope));
  // These patterns are only handed out with a grant; check does not compare a URL with them.
  ScopeLists opener_scope;
  opener_scope.allow = {{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"},
                        {"url", "https://*"}};
  t.global_scopes.emplace("opener", std::move(opener_scope));
  return t;
}

CommandAccessAuthority::CommandAccessAuthority(ManifestMap manifests, CommandAccessTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

// Returns a copy, which check can extend with command scopes. A plugin without an entry gets empty
// lists.
ScopeLists CommandAccessAuthority::global_scope(std::string_view plugin) const {
  auto it = table_.global_scopes.find(std::string(plugin));
  return it == table_.global_scopes.end() ? ScopeLists{} : it->second;
}

std::expected<AccessGrant, std::string> CommandAccessAuthority::check(std::string_view command,
                                                                      const Caller& caller) const {
  const std::string full(command);
  // The same text serves each refusal and does not tell which test failed.
  auto refuse = [&] {
    return std::unexpected("Command " + full + " not allowed by ACL");
  };
  constexpr std::string_view kPrefix = "plugin:";
  AccessGrant g;
  if (!command.starts_with(kPrefix)) {
    // The program's own commands go to the router untested while the own-command flag is off.
    g.command = full;
    // Returns before the denied list is consulted, with no plugin, entries or scope in the grant.
    if (!table_.own_commands) return g;
  } else {
    auto rest = command.substr(kPrefix.size());
    // Splits at the first bar: "plugin:fs|open" gives plugin "fs" and command "open". A prefixed
    // name without a bar is refused.
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return refuse();
    g.plugin = std::string(rest.substr(0, bar));
    g.command = std::string(rest.substr(bar + 1));
  }
  // Looked up before the allowed entries, so a denial wins over any grant of the same command.
  if (table_.denied.contains(full)) return refuse();
  auto it = table_.allowed.find(full);
  if (it == table_.allowed.end()) return refuse();

  for (const auto& e : it->second) {
    // The kinds must be equal. A local call then fits at once, while another kind must also match
    // the entry's URL pattern.
    bool context_fits =
        e.context.kind == caller.context.kind &&
        (e.context.kind == CallContext::Kind::Local || text::wildcard_match(e.context.url, caller.context.url));
    if (!context_fits) continue;
    // One matching pattern among webviews or windows is enough. An entry with neither never fits.
    bool label_fits = false;
    for (const auto& w : e.webviews) label_fits = label_fits || text::wildcard_match(w, caller.webview);
    for (const auto& w : e.windows) label_fits = label_fits || text::wildcard_match(w, caller.window);
    // The loop goes on after a match, because each fitting entry may bring its own scope.
    if (label_fits) g.entries.push_back(e);
  }
  // The command is known here, but not for this caller.
  if (g.entries.empty()) return refuse();

  // The plugin's global scope is the base, and the scopes of the fitting entries are appended to
  // it.
  g.scope = global_scope(g.plugin);
  std::set<std::uint64_t> seen;
  for (const auto& e : g.entries) {
    // A scope shared by several entries is merged once: ids 3, 3 and 5 add the lists of 3 and 5.
    // Entries without an id add nothing.
    if (!e.scope || !seen.insert(*e.scope).second) continue;
    // An id without lists in the table is passed over and does not cause a refusal.
    if (auto s = table_.command_scopes.find(*e.scope); s != table_.command_scopes.end()) {
      g.scope.allow.insert(g.scope.allow.end(), s->second.allow.begin(), s->second.allow.end());
      g.scope.deny.insert(g.scope.deny.end(), s->second.deny.begin(), s->second.deny.end());
    }
  }
  return g;
}

std::expected<AccessGrant, std::string> check_command_access(const CommandAccessAuthority& auth,
                                                             std::string_view command,
                                                             const Caller& caller) {
  return auth.check(command, caller);
}

}  // namespace qm::context
