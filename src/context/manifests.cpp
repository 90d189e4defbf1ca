#include "src/context/manifests.h"

#include <stdexcept>

namespace qm::context {
namespace {

using Strings = std::vector<std::string>;

Permission allow_one(std::string id, Strings cmds) {
  Permission p;
  p.identifier = std::move(id);
  p.commands_allowed = std::move(cmds);
  return p;
}

Permission deny_one(std::string id, std::string cmd) {
  Permission p;
  p.identifier = std::move(id);
  p.commands_denied = {std::move(cmd)};
  return p;
}

void add(PermissionManifest& m, Permission p) {
  auto id = p.identifier;
  if (!m.permissions.emplace(id, std::move(p)).second)
    throw std::logic_error("duplicate permission " + id);
}

// The plain rule: one "allow-" and one "deny-" permission per command.
void add_command_pairs(PermissionManifest& m, const Strings& commands) {
  for (const auto& c : commands) {
    auto part = permission_command_part(c);
    add(m, allow_one("allow-" + part, {c}));
    add(m, deny_one("deny-" + part, c));
  }
}

PermissionSet default_set(Strings members) {
  return PermissionSet{"default", "", std::move(members)};
}

PermissionManifest module_manifest(const Strings& commands, Strings default_members) {
  PermissionManifest m;
  add_command_pairs(m, commands);
  m.default_permission = default_set(std::move(default_members));
  return m;
}

PermissionManifest core_app() {
  return module_manifest(
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
       "set_app_theme", "set_dock_visibility", "shell_version", "version"},
      {"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
       "allow-bundle-type", "allow-register-listener", "allow-remove-listener"});
}

PermissionManifest core_event() {
  return module_manifest({"emit", "emit_to", "listen", "unlisten"},
                         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
}

PermissionManifest core_image() {
  return module_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                          "allow-size"});
}

PermissionManifest core_menu() {
  return module_manifest(
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
       "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
       "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
       "set_checked", "set_enabled", "set_icon", "set_text", "text"},
      {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
       "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
       "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
       "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
       "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
       "allow-is-checked", "allow-set-checked", "allow-set-icon"});
}

PermissionManifest core_path() {
  return module_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                          "resolve", "resolve_directory"},
                         {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                          "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                          "allow-is-absolute"});
}

PermissionManifest core_resources() { return module_manifest({"close"}, {"allow-close"}); }

PermissionManifest core_tray() {
  return module_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
       "set_visible"},
      {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
       "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
       "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"});
}

PermissionManifest core_webview() {
  return module_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
       "webview_position", "webview_show", "webview_size"},
      {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
       "allow-internal-toggle-devtools"});
}

PermissionManifest core_window() {
  return module_manifest(
      {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
       "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
       "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
       "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
       "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
       "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
       "request_user_attention", "scale_factor", "set_always_on_bottom", "set_always_on_top",
       "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
       "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
       "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
       "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
       "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
       "set_position", "set_progress_bar", "set_resizable", "set_shadow",
       "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
       "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
       "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize",
       "unmaximize", "unminimize"},
      {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
       "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
       "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
       "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
       "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
       "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
       "allow-cursor-position", "allow-theme", "allow-is-always-on-top",
       "allow-internal-toggle-maximize"});
}

PermissionManifest core_umbrella() {
  PermissionManifest m;
  m.default_permission = default_set(
      {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
       "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
       "core:tray:default"});
  return m;
}

PermissionManifest dialog() {
  return module_manifest({"ask", "confirm", "message", "open", "save"},
                         {"allow-ask", "allow-confirm", "allow-message", "allow-save",
                          "allow-open"});
}

// Base directories of the fs plug-in: token used in identifiers, variable used in patterns.
const Strings& fs_dir_tokens() {
  static const Strings tokens = {
      "appcache", "appconfig", "appdata",  "applocaldata", "applog",   "audio",
      "cache",    "config",    "data",     "desktop",      "document", "download",
      "exe",      "font",      "home",     "localdata",    "log",      "picture",
      "public",   "resource",  "runtime",  "temp",         "template", "video"};
  return tokens;
}

std::string fs_variable(std::string_view token) {
  std::string v = "$";
  for (char c : token) v += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return v;
}

Permission scope_permission(std::string id, const Strings& variables, std::string_view suffix,
                            bool bare_only) {
  Permission p;
  p.identifier = std::move(id);
  std::vector<ScopeEntry> entries;
  for (const auto& v : variables) {
    entries.push_back({"path", v});
    if (!bare_only) entries.push_back({"path", v + std::string(suffix)});
  }
  p.scope_allowed = std::move(entries);
  return p;
}

void add_fs_scopes(PermissionManifest& m, const std::string& token, const Strings& variables) {
  add(m, scope_permission("scope-" + token, variables, "/*", false));
  add(m, scope_permission("scope-" + token + "-index", variables, "", true));
  add(m, scope_permission("scope-" + token + "-recursive", variables, "/**", false));
}

const Strings kFsReadAll = {"read_dir", "read_file", "read", "open", "read_text_file",
                            "read_text_file_lines", "read_text_file_lines_next", "seek", "stat",
                            "lstat", "fstat", "exists", "watch", "unwatch"};
const Strings kFsWriteFiles = {"create", "copy_file", "remove", "rename", "truncate",
                               "ftruncate", "write", "write_file", "write_text_file"};

PermissionManifest fs() {
  PermissionManifest m;
  const Strings commands = {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat",
                            "mkdir", "open", "read", "read_dir", "read_file", "read_text_file",
                            "read_text_file_lines", "read_text_file_lines_next", "remove",
                            "rename", "seek", "size", "stat", "truncate", "unwatch", "watch",
                            "write", "write_file", "write_text_file"};
  for (const auto& c : commands) {
    auto part = permission_command_part(c);
    Strings allowed = {c};
    // Two allow permissions carry the commands their callers always need alongside.
    if (c == "read_text_file_lines") allowed = {c, "read_text_file_lines_next"};
    if (c == "write_file") allowed = {c, "open", "write"};
    add(m, allow_one("allow-" + part, allowed));
    add(m, deny_one("deny-" + part, c));
  }
  Strings write_all = kFsWriteFiles;
  write_all.insert(write_all.begin(), "mkdir");
  add(m, allow_one("read-all", kFsReadAll));
  add(m, allow_one("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
  add(m, allow_one("read-files", {"read_file", "read", "open", "read_text_file",
                                  "read_text_file_lines", "read_text_file_lines_next", "seek",
                                  "stat", "lstat", "fstat", "exists"}));
  add(m, allow_one("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  add(m, allow_one("write-all", write_all));
  add(m, allow_one("write-files", kFsWriteFiles));
  add(m, allow_one("create-app-specific-dirs", {"mkdir", "scope-app-index"}));
  add(m, allow_one("read-app-specific-dirs-recursive",
                   {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next", "exists", "scope-app-recursive"}));
  add(m, allow_one("scope", {}));
  add(m, allow_one("deny-webview-data-linux", {}));
  add(m, allow_one("deny-webview-data-windows", {}));

  add_fs_scopes(m, "app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"});
  for (const auto& t : fs_dir_tokens()) add_fs_scopes(m, t, {fs_variable(t)});

  Strings set_tokens = {"app"};
  set_tokens.insert(set_tokens.end(), fs_dir_tokens().begin(), fs_dir_tokens().end());
  for (const auto& t : set_tokens) {
    const std::pair<const char*, Strings> kinds[] = {
        {"-meta", {"read-meta", "scope-" + t + "-index"}},
        {"-meta-recursive", {"read-meta", "scope-" + t + "-recursive"}},
        {"-read", {"read-all", "scope-" + t}},
        {"-read-recursive", {"read-all", "scope-" + t + "-recursive"}},
        {"-write", {"write-all", "scope-" + t}},
        {"-write-recursive", {"write-all", "scope-" + t + "-recursive"}},
    };
    for (const auto& [suffix, members] : kinds) {
      auto id = "allow-" + t + suffix;
      m.permission_sets.emplace(id, PermissionSet{id, "", members});
    }
  }
  m.permission_sets.emplace("deny-default",
                            PermissionSet{"deny-default", "",
                                          {"deny-webview-data-linux", "deny-webview-data-windows"}});
  m.default_permission =
      default_set({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return m;
}

PermissionManifest opener() {
  PermissionManifest m;
  Permission urls;
  urls.identifier = "allow-default-urls";
  urls.scope_allowed = std::vector<ScopeEntry>{
      {"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}};
  add(m, std::move(urls));
  add_command_pairs(m, {"open_path", "open_url", "reveal_item_in_dir"});
  m.default_permission =
      default_set({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  return m;
}

PermissionManifest process() {
  return module_manifest({"exit", "restart"}, {"allow-exit", "allow-restart"});
}

PermissionManifest updater() {
  return module_manifest({"check", "download", "download_and_install", "install"},
                         {"allow-check", "allow-download", "allow-install",
                          "allow-download-and-install"});
}

void collect(const ManifestMap& map, std::string_view key, std::string_view id, Strings& out,
             int depth) {
  if (depth > 8) throw std::logic_error("permission reference cycle");
  auto m = map.find(std::string(key));
  if (m == map.end()) return;
  const auto& man = m->second;
  auto resolve_member = [&](const std::string& member) {
    // "core:window:default" names another manifest; a bare identifier names this one.
    auto colon = member.rfind(':');
    if (colon == std::string::npos)
      collect(map, key, member, out, depth + 1);
    else
      collect(map, member.substr(0, colon), member.substr(colon + 1), out, depth + 1);
  };
  if (id == "default" && man.default_permission) {
    for (const auto& member : man.default_permission->members) resolve_member(member);
    return;
  }
  if (auto p = man.permissions.find(std::string(id)); p != man.permissions.end()) {
    out.insert(out.end(), p->second.commands_allowed.begin(), p->second.commands_allowed.end());
    return;
  }
  if (auto s = man.permission_sets.find(std::string(id)); s != man.permission_sets.end())
    for (const auto& member : s->second.members) resolve_member(member);
}

}  // namespace

std::string permission_command_part(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

ManifestMap build_manifest_map() {
  ManifestMap map;
  map.emplace("core", core_umbrella());
  map.emplace("core:app", core_app());
  map.emplace("core:event", core_event());
  map.emplace("core:image", core_image());
  map.emplace("core:menu", core_menu());
  map.emplace("core:path", core_path());
  map.emplace("core:resources", core_resources());
  map.emplace("core:tray", core_tray());
  map.emplace("core:webview", core_webview());
  map.emplace("core:window", core_window());
  map.emplace("dialog", dialog());
  map.emplace("fs", fs());
  map.emplace("opener", opener());
  map.emplace("process", process());
  map.emplace("updater", updater());
  return map;
}

std::vector<std::string> allowed_commands_of(const ManifestMap& map, std::string_view manifest_key,
                                             std::string_view identifier) {
  Strings out;
  collect(map, manifest_key, identifier, out, 0);
  return out;
}

}  // namespace qm::context
