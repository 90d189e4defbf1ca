/*
 * Turns ignore files on disk into chains of folder nodes and asks a chain whether a walked entry
 * is ignored. A chain begins with the folders above the walk root and gains one node for each
 * deeper folder that has something to add; a node points at its parent, so sibling folders share
 * the upper part. A verdict is sought from the deepest node upwards and ends at the first list
 * with an opinion. Parents must be built before children, because a .gitignore counts only when a
 * repository marker was seen in its own folder or above. Files that cannot be read add no rules.
 */
#include "agent-core/tools/search/ignore.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/ascii.h"

namespace qm::tools::search {
namespace {

// Missing, unreadable and empty files all give "", so callers need no separate test for them.
std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A carriage return is dropped only at the end, which lets lines with CRLF endings compare like
// others.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

// Only a leading "~/" is expanded: with HOME=/home/u, "~/x" becomes "/home/u/x", as substr(1)
// keeps the slash. "~name/x" stays as written.
std::string expand_tilde(std::string p) {
  if (p.starts_with("~/")) return home_dir() + p.substr(1);
  return p;
}

// core.excludesFile of one git configuration text, if it sets one.
std::string excludes_file_of(const std::string& config) {
  std::istringstream in(config);
  std::string line;
  bool in_core = false;
  std::string found;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      // Any other section header switches this off again, so an excludesfile key outside [core] is
      // not taken.
      in_core = text::ascii_lower(t).starts_with("[core]");
      continue;
    }
    if (!in_core) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (text::ascii_lower(trim(t.substr(0, eq))) != "excludesfile") continue;
    std::string v = trim(t.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The loop runs on after a hit: when the key is set twice, the later value stays.
    found = expand_tilde(v);
  }
  return found;
}

std::string child_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

// Tests the name itself, so a symbolic link counts as present even when its target is gone.
bool exists_no_follow(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// False for a ".git" that is a plain file or a link; such a folder still marks a repository, but
// no info/exclude is read through it.
bool is_dir_no_follow(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The node of folder `dir` when it holds anything that makes one, found by looking; else the
// parent's chain unchanged.
std::shared_ptr<const IgnoreDir> node_by_looking(std::shared_ptr<const IgnoreDir> parent, const std::string& dir,
                                                 bool above_root, std::string rel_or_prefix,
                                                 const std::string& global_excludes) {
  const bool git = exists_no_follow(child_path(dir, ".git"));
  const bool marker = git || exists_no_follow(child_path(dir, ".jj"));
  const bool gitignore = exists_no_follow(child_path(dir, ".gitignore"));
  const bool dot_ignore = exists_no_follow(child_path(dir, ".ignore"));
  // A .gitignore alone makes no node outside a repository. Handing back the parent keeps chains
  // short: folders without rules or markers cost nothing when matching.
  if (!marker && !(gitignore && parent && parent->in_repo) && !dot_ignore) return parent;
  return make_ignore_dir(std::move(parent), dir, above_root, std::move(rel_or_prefix), marker,
                         git && is_dir_no_follow(child_path(dir, ".git")), gitignore, dot_ignore, global_excludes);
}

}  // namespace

IgnoreMatch IgnoreList::match(std::string_view rel, std::string_view name, bool is_dir) const {
  // Going backwards tests the last line first: with "*.log" followed by "!keep.log", keep.log
  // meets the negated rule and is whitelisted.
  for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    if (text::ignore_rule_matches(*it, rel, name, is_dir)) return it->negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  return IgnoreMatch::None;
}

void load_ignore_file(const std::string& path, IgnoreList& into) {
  const std::string body = read_small_file(path);
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    auto rule = text::parse_ignore_line(std::string_view(body).substr(start, end - start));
    // Both layers must hold a value; a line that gives no rule is passed over and the lines after
    // it still count.
    if (rule && *rule) into.rules.push_back(std::move(**rule));
    // A last line without a newline has end == size, so start moves past the size and the loop
    // ends.
    start = end + 1;
  }
}

std::string global_excludes_path() {
  const std::string home = home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset. With no home folder either, this stays empty and no
  // path is built from it.
  const std::string config_home = xdg && *xdg ? std::string(xdg) : home.empty() ? "" : home + "/.config";
  std::string found;
  if (!config_home.empty()) found = excludes_file_of(read_small_file(config_home + "/git/config"));
  if (!home.empty()) {
    std::string user = excludes_file_of(read_small_file(home + "/.gitconfig"));
    if (!user.empty()) found = user;  // ~/.gitconfig is read after the XDG file and wins
  }
  if (!found.empty()) return found;
  // This default file need not exist, since loading a missing file adds nothing.
  return config_home.empty() ? "" : config_home + "/git/ignore";
}

// The first verdict other than None is final, so a "!" line in a deep folder prevents a shallower
// folder's Ignore from being reached.
IgnoreMatch match_ignore_chain(const IgnoreDir* dir, std::string_view rel, std::string_view name, bool is_dir) {
  std::string joined;
  for (; dir; dir = dir->parent.get()) {
    if (!dir->has_rules()) continue;
    std::string_view local;
    if (dir->above_root) {
      // For root /repo/src and the node of /repo, prefix "src/" and rel "a/b.c" give "src/a/b.c".
      // The string is declared outside the loop because `local` only views it.
      joined = dir->prefix;
      joined += rel;
      local = joined;
    } else {
      // The entry must lie below this folder: for the node "src", "src/a.c" loses four characters,
      // the name and its slash, and leaves "a.c".
      local = dir->rel.empty() ? rel : rel.substr(dir->rel.size() + 1);
    }
    for (const IgnoreList* list : {&dir->dot_ignore, &dir->git_ignore, &dir->git_exclude}) {
      if (list->empty()) continue;
      IgnoreMatch m = list->match(local, name, is_dir);
      if (m != IgnoreMatch::None) return m;
    }
  }
  return IgnoreMatch::None;
}

std::shared_ptr<const IgnoreDir> make_ignore_dir(std::shared_ptr<const IgnoreDir> parent, const std::string& path,
                                                 bool above_root, std::string rel_or_prefix, bool has_repo_marker, bool has_git_dir, bool has_gitignore,
                                                 bool has_dot_ignore, const std::string& global_excludes) {
  auto d = std::make_shared<IgnoreDir>();
  d->above_root = above_root;
  (above_root ? d->prefix : d->rel) = std::move(rel_or_prefix);
  // Inherited downwards, so one marker turns on .gitignore for the whole tree below it.
  d->in_repo = has_repo_marker || (parent && parent->in_repo);
  const std::string sep = path.ends_with('/') ? "" : "/";
  if (has_dot_ignore) load_ignore_file(path + sep + ".ignore", d->dot_ignore);
  if (d->in_repo && has_gitignore) load_ignore_file(path + sep + ".gitignore", d->git_ignore);
  if (has_repo_marker) {
    // Global rules first: the repository's own exclude file, read after them, wins.
    if (!global_excludes.empty()) load_ignore_file(global_excludes, d->git_exclude);
    if (has_git_dir) load_ignore_file(path + sep + ".git/info/exclude", d->git_exclude);
  }
  // Moved only now, because in_repo above still reads the parent.
  d->parent = std::move(parent);
  return d;
}

std::shared_ptr<const IgnoreDir> ignore_chain_above(const std::string& root, const std::string& global_excludes) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return nullptr;
  std::vector<std::string> parts;
  for (const auto& c : abs.relative_path()) {
    // A trailing slash on the root yields an empty component, which would put a double slash into
    // the prefixes.
    if (!c.empty()) parts.push_back(c.string());
  }
  std::shared_ptr<const IgnoreDir> chain;
  std::string dir = "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string prefix;
    // For /home/u/repo the folder "/" gets "home/u/repo/" and "/home/u" gets "repo/". The root
    // itself gets no node here, as `dir` reaches it only after the last round; the root "/" gives
    // a null chain.
    for (std::size_t k = i; k < parts.size(); ++k) prefix += parts[k] + "/";
    chain = node_by_looking(std::move(chain), dir, true, std::move(prefix), global_excludes);
    dir = child_path(dir, parts[i]);
  }
  return chain;
}

std::shared_ptr<const IgnoreDir> ignore_dir_of_folder(std::shared_ptr<const IgnoreDir> parent, const std::string& path,
                                                      std::string rel, const std::string& global_excludes) {
  return node_by_looking(std::move(parent), path, false, std::move(rel), global_excludes);
}

}  // namespace qm::tools::search
