/*
 * Works out which grant a tool call could leave behind, writes grants as flat text keys, and tests
 * later calls against the stored keys. A bash command is cut into segments, and segment_family
 * reduces each to a program and its subcommand, such as "git log"; one segment without a family
 * leaves the whole command without a grant. The matching functions rebuild the key text that
 * grant_keys writes and look it up, so a change of spelling on one side must be made on the other
 * too.
 */
#include "agent-core/judgment/permission/grants.h"

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/bash/writing_options.h"
#include "agent-core/judgment/permission/path_policy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace qm::permission {

namespace {

// Tells segment_family how to step over a program's global options to its subcommand. Value
// options use up the next word, flag options stand alone, and an option in neither list leaves the
// segment without a family.
struct FamilyRow {
  std::string_view name;
  bool operation_letters = false;
  bool toolchain_words = false;
  std::vector<std::string_view> value_options;
  std::vector<std::string_view> flag_options;
};

// Which list an option is in matters. If git's -C were listed as a flag, "git -C repo log" would
// be read as the family "git repo", and the grant would name a folder. The table is built once, on
// first use.
const std::vector<FamilyRow>& family_rows() {
  static const std::vector<FamilyRow> rows = [] {
    std::vector<FamilyRow> r;
    r.push_back({"git", false, false,
                 {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env", "--super-prefix"},
                 {"-p", "--paginate", "-P", "--no-pager", "--bare", "--no-replace-objects", "--literal-pathspecs",
                  "--glob-pathspecs", "--noglob-pathspecs", "--icase-pathspecs", "--no-optional-locks"}});
    r.push_back({"npm", false, false,
                 {"--prefix", "-w", "--workspace", "--userconfig", "--registry", "--cache", "--loglevel"},
                 {"-g", "--global", "-s", "--silent", "-q", "--quiet", "--verbose", "-ws", "--workspaces",
                  "--no-color"}});
    r.push_back({"pnpm", false, false,
                 {"-C", "--dir", "--filter", "-F", "--workspace-dir"},
                 {"-r", "--recursive", "-w", "--workspace-root", "-s", "--silent", "--color", "--no-color"}});
    r.push_back({"yarn", false, false, {"--cwd"}, {"-s", "--silent", "--verbose", "--no-progress"}});
    // The toolchain mark lets "cargo +nightly tree" be read as "cargo tree".
    r.push_back({"cargo", false, true,
                 {"-C", "--config", "-Z", "--color"},
                 {"-v", "-vv", "--verbose", "-q", "--quiet", "--frozen", "--locked", "--offline"}});
    std::vector<std::string_view> pip_values{"--python", "--log", "--proxy", "--cache-dir", "--cert"};
    std::vector<std::string_view> pip_flags{"-v",           "--verbose",       "-q",
                                            "--quiet",      "--isolated",      "--no-cache-dir",
                                            "--disable-pip-version-check", "--require-virtualenv", "--no-color"};
    // Both names share their options but keep separate rows, and the family uses the name as
    // typed, so a grant for "pip list" does not cover "pip3 list".
    r.push_back({"pip", false, false, pip_values, pip_flags});
    r.push_back({"pip3", false, false, pip_values, pip_flags});
    r.push_back({"uv", false, false,
                 {"--directory", "--project", "--cache-dir", "--config-file", "--color"},
                 {"-q", "--quiet", "-v", "--verbose", "--offline", "--no-cache", "-n", "--no-progress",
                  "--native-tls"}});
    r.push_back({"poetry", false, false,
                 {"-C", "--directory", "-P", "--project"},
                 {"-q", "--quiet", "-v", "-vv", "-vvv", "--verbose", "-n", "--no-interaction", "--ansi", "--no-ansi",
                  "--no-plugins", "--no-cache"}});
    r.push_back({"docker", false, false,
                 {"--context", "-c", "-H", "--host", "--config", "-l", "--log-level"},
                 {"-D", "--debug", "--tls", "--tlsverify"}});
    r.push_back({"podman", false, false,
                 {"--connection", "-c", "--url", "--root", "--runroot", "--log-level"},
                 {"--remote", "-r"}});
    r.push_back({"kubectl", false, false,
                 {"-n", "--namespace", "--context", "--kubeconfig", "--cluster", "--user", "-s", "--server", "--as",
                  "--token"},
                 {"--insecure-skip-tls-verify"}});
    r.push_back({"systemctl", false, false,
                 {"-H", "--host", "-M", "--machine", "-t", "--type", "--state", "-p", "--property"},
                 {"--user", "--system", "--global", "--no-pager", "-q", "--quiet", "--no-block", "-a", "--all", "-l",
                  "--full"}});
    r.push_back({"brew", false, false, {}, {"-v", "--verbose", "-d", "--debug", "-q", "--quiet"}});
    std::vector<std::string_view> apt_values{"-o", "-c", "-t"};
    std::vector<std::string_view> apt_flags{"-y", "--yes", "--assume-yes", "-q",  "-qq", "--quiet",
                                            "-s", "--simulate", "--no-install-recommends"};
    r.push_back({"apt", false, false, apt_values, apt_flags});
    r.push_back({"apt-get", false, false, apt_values, apt_flags});
    // The same letters differ between programs: -C stands alone here but takes a value for git, so
    // lists cannot be copied from row to row.
    r.push_back({"dnf", false, false,
                 {"-c", "--config", "--installroot", "--releasever", "--repo", "--enablerepo", "--disablerepo", "-x",
                  "--exclude"},
                 {"-y", "--assumeyes", "-q", "--quiet", "-v", "--verbose", "--refresh", "-C", "--cacheonly"}});
    // Both lists are empty because pacman_letter reads the options of this program.
    r.push_back({"pacman", true, false, {}, {}});
    return r;
  }();
  return rows;
}

bool contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Splits at blanks, tabs and line ends only; quotes have no meaning here. The words are views into
// the text, so it must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A long name must match exactly. In a short group the first capital letter counts wherever it
// stands, so "-Qi" and "-iQ" both give Q, while "-i" alone gives nothing.
std::optional<char> pacman_letter(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, char>, 7> kLong{
      {{"--sync", 'S'}, {"--query", 'Q'}, {"--files", 'F'}, {"--remove", 'R'}, {"--upgrade", 'U'}, {"--deptest", 'T'},
       {"--database", 'D'}}};
  if (word.starts_with("--")) {
    for (auto [name, letter] : kLong) {
      if (word == name) return letter;
    }
    return std::nullopt;
  }
  if (word.starts_with("-")) {
    for (char c : word.substr(1)) {
      if (c >= 'A' && c <= 'Z') return c;
    }
  }
  return std::nullopt;
}

std::optional<std::string> segment_family(std::string_view segment) {
  auto words = split_words(bash::strip_command_wrappers(segment));
  if (words.empty()) return std::nullopt;
  // A grant names the reading use of a program: a segment that writes, deletes, runs another
  // program or changes settings through an option has no family, so no grant covers it and it
  // cannot be remembered.
  if (!bash::simple_command_effects(bash::strip_command_wrappers(segment)).empty()) return std::nullopt;
  std::string_view command = words[0];
  std::string_view last = command;
  // The folder part is dropped only for the table lookup. "/usr/bin/git log" finds the git row,
  // but its family keeps the path as typed, so a grant for "git log" does not cover it.
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  const FamilyRow* row = nullptr;
  for (const auto& r : family_rows()) {
    if (r.name == last) {
      row = &r;
      break;
    }
  }
  // A program without a row is its own family whatever its arguments: "ls -la /tmp" gives "ls".
  if (!row) return std::string(command);
  if (row->operation_letters) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].starts_with("-")) continue;
      // The operation takes the place of the subcommand: "pacman -Qi vim" gives "pacman -Q".
      if (auto letter = pacman_letter(words[i])) return std::string(command) + " -" + *letter;
    }
    return std::nullopt;
  }
  // Walks to the first word that is no option. In "git -C repo --no-pager log -5", -C takes "repo"
  // with it, --no-pager is passed over, and "log" ends the walk with "git log".
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (row->toolchain_words && w.starts_with("+")) continue;
    if (!w.starts_with("-")) return std::string(command) + " " + std::string(w);
    if (w == "--") return std::nullopt;
    // Such an option carries its own value, so it uses up one word and needs no place in the
    // lists.
    if (w.starts_with("--") && w.find('=') != std::string_view::npos) continue;
    if (contains(row->value_options, w)) {
      // The option's value is missing, so there is no subcommand to name.
      if (i + 1 >= words.size()) return std::nullopt;
      ++i;
      continue;
    }
    if (contains(row->flag_options, w)) continue;
    // An unlisted option may or may not take the next word as its value, so the subcommand cannot
    // be told apart. Giving up costs a question, while a guess could grant the wrong thing.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> grant_string_arg(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Shared by the edit and write tools, so a folder remembered for one of them also covers the
// other.
constexpr std::string_view kWriteClass = "write";

}  // namespace

std::optional<std::vector<std::string>> command_families(std::string_view command) {
  auto segments = bash::split_command_segments(command);
  if (segments.empty()) return std::nullopt;
  std::vector<std::string> families;
  for (auto segment : segments) {
    auto family = segment_family(segment);
    // One segment without a family spoils the whole command; otherwise a grant for the rest would
    // carry that segment along.
    if (!family) return std::nullopt;
    families.push_back(std::move(*family));
  }
  // Sorting has to come first, since std::unique removes only neighbouring repeats. It also makes
  // the result independent of segment order: "npm test", "git log", "git log" become "git log",
  // "npm test".
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

// nullopt means that no grant fits the call. classify_tool_call relies on this as well, before it
// looks for a "tool:" key.
std::optional<GrantScope> session_grant_scope(std::string_view tool, const nlohmann::json& arguments) {
  if (tool == "bash") {
    auto command = grant_string_arg(arguments, "command");
    if (!command) return std::nullopt;
    auto families = command_families(*command);
    if (!families) return std::nullopt;
    return BashScope{std::move(*families)};
  }
  if (tool == "kill_shell") return ToolScope{"kill_shell"};
  if (tool == "mcp_tool_use") {
    auto server = grant_string_arg(arguments, "server");
    auto name = grant_string_arg(arguments, "tool");
    if (!server || !name) return std::nullopt;
    return ServerToolScope{*server, *name};
  }
  // Covers the tool for any path; the arguments are not looked at. remembered_grant_scope is
  // narrower.
  if (tool == "edit" || tool == "write") return ToolScope{std::string(tool)};
  return std::nullopt;
}

std::optional<GrantScope> remembered_grant_scope(std::string_view tool, const nlohmann::json& arguments) {
  if (tool == "write" || tool == "edit") {
    auto path = grant_string_arg(arguments, "path");
    if (!path) return std::nullopt;
    auto canonical = canonicalize_best_effort(*path);
    // A path without a parent, or a root that is its own parent, names no folder to grant.
    if (!canonical || !canonical->has_parent_path() || canonical->parent_path() == *canonical) return std::nullopt;
    return DirectoryScope{std::string(tool), canonical->parent_path()};
  }
  return session_grant_scope(tool, arguments);
}

// A bash scope gives one key for each family; the other scopes give a single key.
std::vector<std::string> grant_keys(const GrantScope& scope) {
  std::vector<std::string> keys;
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BashScope>) {
          for (const auto& base : s.bases) keys.push_back("bash:" + base);
        } else if constexpr (std::is_same_v<T, ToolScope>) {
          keys.push_back("tool:" + s.tool);
        } else if constexpr (std::is_same_v<T, ServerToolScope>) {
          keys.push_back("mcp:" + s.server + "/" + s.tool);
        } else {
          std::string key = "dir:";
          key += kWriteClass;
          // The zero character parts the class from the path. It is pushed as a character because
          // appending it as a string literal would add nothing.
          key.push_back('\0');
          key += s.dir.string();
          keys.push_back(std::move(key));
        }
      },
      scope);
  return keys;
}

void add_grant_keys(GrantSet& grants, const GrantScope& scope) {
  for (auto& key : grant_keys(scope)) grants.insert(std::move(key));
}

nlohmann::json grant_scope_json(const GrantScope& scope) {
  return std::visit(
      [](const auto& s) -> nlohmann::json {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BashScope>) {
          return {{"bases", s.bases}, {"kind", "bash"}};
        } else if constexpr (std::is_same_v<T, ToolScope>) {
          return {{"kind", "tool"}, {"tool", s.tool}};
        } else if constexpr (std::is_same_v<T, ServerToolScope>) {
          return {{"kind", "server_tool"}, {"server", s.server}, {"tool", s.tool}};
        } else {
          // The tool is recorded here although the folder's key leaves it out.
          return {{"dir", s.dir.string()}, {"kind", "directory"}, {"tool", s.tool}};
        }
      },
      scope);
}

// For /w/src/a.cpp the keys name that file and the folder /w/src. Higher folders are not listed,
// so a grant for /w does not reach files in /w/src.
std::vector<std::string> path_grant_keys(const std::filesystem::path& path) {
  std::vector<std::string> keys;
  std::string file_key = "file:";
  file_key += kWriteClass;
  file_key.push_back('\0');
  file_key += path.string();
  keys.push_back(std::move(file_key));
  if (path.has_parent_path() && path.parent_path() != path) {
    std::string dir_key = "dir:";
    dir_key += kWriteClass;
    dir_key.push_back('\0');
    dir_key += path.parent_path().string();
    keys.push_back(std::move(dir_key));
  }
  return keys;
}

// Compares text only, so the path should be canonical, as it is in the scopes that
// remembered_grant_scope makes.
bool path_grant_matches(const GrantSet& grants, const std::filesystem::path& path) {
  for (const auto& key : path_grant_keys(path)) {
    if (grants.contains(key)) return true;
  }
  return false;
}

// Server and tool must both match exactly; there is no grant for a whole server.
bool mcp_grant_matches(const GrantSet& grants, std::string_view server, std::string_view tool) {
  return grants.contains("mcp:" + std::string(server) + "/" + std::string(tool));
}

bool command_families_granted(const GrantSet& grants, std::string_view command) {
  auto families = command_families(command);
  // A command that could not be granted is not covered either, whatever the set holds.
  if (!families) return false;
  // The list has at least one family at this point, so the loop cannot succeed for lack of
  // anything to check.
  for (const auto& family : *families) {
    if (!grants.contains("bash:" + family)) return false;
  }
  return true;
}

}  // namespace qm::permission
