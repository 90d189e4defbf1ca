#pragma once
// Ignore files as a walk meets them: ".ignore" in every folder, and inside a repository (a
// folder holding ".git" or ".jj", or below one) ".gitignore", the repository's "info/exclude"
// and the user's global excludes file. A deeper folder's files decide before a shallower
// one's, ".ignore" before ".gitignore" before the excludes; within one file the last matching
// line decides, and a "!" line re-includes.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/glob.h"

namespace qm::tools::search {

enum class IgnoreMatch { None, Ignore, Whitelist };

struct IgnoreList {
  std::vector<text::IgnoreRule> rules;
  bool empty() const { return rules.empty(); }
  // The last matching rule's verdict. `rel` is relative to the list's folder.
  IgnoreMatch match(std::string_view rel, std::string_view name, bool is_dir) const;
};

// Reads an ignore file; a missing or unreadable file, and lines that do not compile, add
// nothing.
void load_ignore_file(const std::string& path, IgnoreList& into);

// The user's global git excludes file: core.excludesFile of the user's git configuration, else
// "$XDG_CONFIG_HOME/git/ignore" (or "~/.config/git/ignore").
std::string global_excludes_path();

// The ignore files of one folder, linked to those of its parent folder.
struct IgnoreDir {
  std::shared_ptr<const IgnoreDir> parent;
  // How a path relative to the walk root becomes relative to this folder: folders inside the
  // root drop their own relative path and "/"; folders above it prepend the root's path below
  // them and "/".
  bool above_root = false;
  std::string rel;  // inside the root: this folder relative to the root ("" for the root)
  std::string prefix;  // above the root: the root relative to this folder, with a final "/"
  bool in_repo = false;
  IgnoreList dot_ignore, git_ignore, git_exclude;

  bool has_rules() const { return !dot_ignore.empty() || !git_ignore.empty() || !git_exclude.empty(); }
};

// What the chain of folders from `dir` up says about an entry whose path relative to the walk
// root is `rel`.
IgnoreMatch match_ignore_chain(const IgnoreDir* dir, std::string_view rel, std::string_view name, bool is_dir);

// Builds the node of folder `path` from what its listing showed (whether it holds ".git"/
// ".jj", ".gitignore", ".ignore"). `global_excludes` joins a repository root's excludes.
std::shared_ptr<const IgnoreDir> make_ignore_dir(std::shared_ptr<const IgnoreDir> parent, const std::string& path,
                                                 bool above_root, std::string rel_or_prefix, bool has_repo_marker, bool has_git_dir, bool has_gitignore,
                                                 bool has_dot_ignore, const std::string& global_excludes);

// The ignore files of the folders above `root`, outermost first, as one chain (null when none
// has any): a walk starting inside a repository honours the rules of the folders above it.
std::shared_ptr<const IgnoreDir> ignore_chain_above(const std::string& root, const std::string& global_excludes);

// The chain for folder `path` (relative to the walk root: `rel`, "" for the root), looking for
// its ignore files and repository markers itself; `parent` unchanged when it holds none. For
// walks that do not read the folder's listing before they need its rules.
std::shared_ptr<const IgnoreDir> ignore_dir_of_folder(std::shared_ptr<const IgnoreDir> parent, const std::string& path,
                                                      std::string rel, const std::string& global_excludes);

}  // namespace qm::tools::search
