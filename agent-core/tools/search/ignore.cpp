#include "agent-core/tools/search/ignore.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text/ascii.h"

namespace qm::tools::search {
namespace {

std::string read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string home_dir() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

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
      in_core = text::ascii_lower(t).starts_with("[core]");
      continue;
    }
    if (!in_core) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (text::ascii_lower(trim(t.substr(0, eq))) != "excludesfile") continue;
    std::string v = trim(t.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    found = expand_tilde(v);
  }
  return found;
}

}  // namespace

IgnoreMatch IgnoreList::match(std::string_view rel, std::string_view name, bool is_dir) const {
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
    if (rule && *rule) into.rules.push_back(std::move(**rule));
    start = end + 1;
  }
}

std::string global_excludes_path() {
  const std::string home = home_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config_home = xdg && *xdg ? std::string(xdg) : home.empty() ? "" : home + "/.config";
  std::string found;
  if (!config_home.empty()) found = excludes_file_of(read_small_file(config_home + "/git/config"));
  if (!home.empty()) {
    std::string user = excludes_file_of(read_small_file(home + "/.gitconfig"));
    if (!user.empty()) found = user;  // ~/.gitconfig is read after the XDG file and wins
  }
  if (!found.empty()) return found;
  return config_home.empty() ? "" : config_home + "/git/ignore";
}

IgnoreMatch match_ignore_chain(const IgnoreDir* dir, std::string_view rel, std::string_view name, bool is_dir) {
  std::string joined;
  for (; dir; dir = dir->parent.get()) {
    if (!dir->has_rules()) continue;
    std::string_view local;
    if (dir->above_root) {
      joined = dir->prefix;
      joined += rel;
      local = joined;
    } else {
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
  d->in_repo = has_repo_marker || (parent && parent->in_repo);
  const std::string sep = path.ends_with('/') ? "" : "/";
  if (has_dot_ignore) load_ignore_file(path + sep + ".ignore", d->dot_ignore);
  if (d->in_repo && has_gitignore) load_ignore_file(path + sep + ".gitignore", d->git_ignore);
  if (has_repo_marker) {
    // Global rules first: the repository's own exclude file, read after them, wins.
    if (!global_excludes.empty()) load_ignore_file(global_excludes, d->git_exclude);
    if (has_git_dir) load_ignore_file(path + sep + ".git/info/exclude", d->git_exclude);
  }
  d->parent = std::move(parent);
  return d;
}

}  // namespace qm::tools::search
