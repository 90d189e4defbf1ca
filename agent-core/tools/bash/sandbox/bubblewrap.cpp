#include "agent-core/tools/bash/sandbox/bubblewrap.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace qm::sandbox {

namespace {

constexpr std::array<std::string_view, 6> kSkippedDirs = {".git", "venv", "dist", ".venv", "target", "node_modules"};

bool denied_name(const ReadDenials& d, const std::string& name) {
  if (std::find(d.deny_names.begin(), d.deny_names.end(), name) != d.deny_names.end()) return true;
  for (const auto& [prefix, allowed] : d.deny_prefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      if (allowed.empty() || std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return true;
    }
  }
  return false;
}

enum class Kind { Missing, Link, Dir, Other };
Kind kind_of(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return Kind::Missing;
  if (fs::is_symlink(st)) return Kind::Link;
  return fs::is_directory(st) ? Kind::Dir : Kind::Other;
}

std::size_t depth_of(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

// Mount operations at one path each. Bubblewrap applies them in order, so a mount must follow
// every mount at a folder above it; ordering by depth (stable) keeps that and the order of
// siblings.
struct MountOp {
  fs::path at;
  std::vector<std::string> args;
};
using MountOps = std::vector<MountOp>;

void add_bind(MountOps& ops, std::string_view option, const fs::path& p) {
  std::vector<std::string> a;
  push_mount(a, option, p, p);
  ops.push_back({p, std::move(a)});
}

// A git folder: bound onto itself (a mount point cannot be removed or moved away from inside),
// its hooks and configuration read-only. A missing hooks folder becomes an empty read-only one,
// so none can be planted.
void protect_git_dir(const fs::path& g, MountOps& ops) {
  add_bind(ops, "--bind", g);
  for (std::string_view name : {"hooks", "config"}) {
    fs::path p = g / name;
    Kind k = kind_of(p);
    if (k == Kind::Missing) {
      if (name == "hooks") ops.push_back({p, {"--tmpfs", display_path(p), "--remount-ro", display_path(p)}});
    } else if (k != Kind::Link) {
      add_bind(ops, "--ro-bind", p);
    }
  }
}

void protect_submodules(const fs::path& git_dir, int depth, std::size_t& budget, MountOps& ops);

// The folders under "modules": a submodule's git folder (it has a HEAD) or a step of a name that
// holds slashes. The steps are bound onto themselves too, so that none can be moved aside and
// replaced by a planted git folder.
void walk_modules(const fs::path& dir, int depth, std::size_t& budget, MountOps& ops) {
  if (depth > kSecretSearchMaxDepth || budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec || budget == 0) return;
    --budget;
    const fs::path entry = it->path();
    if (kind_of(entry) != Kind::Dir) continue;
    if (kind_of(entry / "HEAD") != Kind::Missing) {
      protect_git_dir(entry, ops);
      protect_submodules(entry, depth + 1, budget, ops);
    } else {
      add_bind(ops, "--bind", entry);
      walk_modules(entry, depth + 1, budget, ops);
    }
  }
}

void protect_submodules(const fs::path& git_dir, int depth, std::size_t& budget, MountOps& ops) {
  fs::path modules = git_dir / "modules";
  if (kind_of(modules) != Kind::Dir) return;
  add_bind(ops, "--bind", modules);
  walk_modules(modules, depth, budget, ops);
}

// The git protection of one writable root: its own ".git", then every repository and
// submodule checkout that the search found below it. The folders from the root down to a
// nested checkout are bound onto themselves, so that the checkout cannot be moved aside and
// replaced by one with planted hooks.
MountOps git_protection(const fs::path& root, const std::vector<fs::path>& nested, std::size_t& budget) {
  MountOps ops;
  const fs::path g = root / ".git";
  switch (kind_of(g)) {
    case Kind::Missing:
    case Kind::Link: break;
    case Kind::Other: add_bind(ops, "--ro-bind", g); break;
    case Kind::Dir:
      protect_git_dir(g, ops);
      protect_submodules(g, 0, budget, ops);
      break;
  }
  std::set<fs::path> anchored;
  for (const auto& entry : nested) {
    if (entry == g) continue;
    Kind k = kind_of(entry);
    if (k != Kind::Dir && k != Kind::Other) continue;
    fs::path step = root;
    for (const auto& part : entry.parent_path().lexically_relative(root)) {
      step /= part;
      if (anchored.insert(step).second) add_bind(ops, "--bind", step);
    }
    if (k == Kind::Other) {
      add_bind(ops, "--ro-bind", entry);  // the ".git" file naming a submodule's or worktree's git folder
    } else {
      protect_git_dir(entry, ops);
      protect_submodules(entry, 0, budget, ops);
    }
  }
  std::stable_sort(ops.begin(), ops.end(),
                   [](const MountOp& a, const MountOp& b) { return depth_of(a.at) < depth_of(b.at); });
  return ops;
}

void append_ops(std::vector<std::string>& args, const MountOps& ops) {
  for (const auto& op : ops) args.insert(args.end(), op.args.begin(), op.args.end());
}

// The read masks. A covered folder with exceptions is an empty folder that can be crossed but
// not listed; its exceptions are bound back into it (writable roots writable, the rest
// read-only), and the roots opened that way get their own protections again, since the cover
// hid the ones made before it.
class MaskWriter {
 public:
  MaskWriter(std::vector<std::string>& args, const std::vector<fs::path>& masks,
             const std::map<fs::path, std::vector<fs::path>>& exceptions, const std::vector<fs::path>& roots,
             const std::map<fs::path, MountOps>& git_ops)
      : args_(args), masks_(masks), exceptions_(exceptions), roots_(roots), git_ops_(git_ops) {}

  // `candidates` sorted in path order: only the outermost are covered.
  void cover(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> kept;
    for (const auto& m : candidates)
      if (kept.empty() || !is_strict_descendant(m, kept.back())) kept.push_back(m);
    std::vector<fs::path> opened;
    for (const auto& m : kept) {
      Kind k = kind_of(m);
      if (k == Kind::Missing || k == Kind::Link) continue;
      if (k == Kind::Other) {
        push_mount(args_, "--ro-bind", "/dev/null", m);
        continue;
      }
      auto ex = exceptions_.find(m);
      bool opens = ex != exceptions_.end() && std::any_of(ex->second.begin(), ex->second.end(), [](const fs::path& e) {
                     Kind ek = kind_of(e);
                     return ek == Kind::Dir || ek == Kind::Other;
                   });
      args_.insert(args_.end(), {"--perms", opens ? "0111" : "0000", "--tmpfs", display_path(m)});
      if (opens) opened.push_back(m);
    }
    for (const auto& m : opened) open_exceptions(m, exceptions_.at(m));
  }

 private:
  void open_exceptions(const fs::path& cover_dir, std::vector<fs::path> exceptions) {
    std::sort(exceptions.begin(), exceptions.end());
    std::set<fs::path> made;
    std::vector<fs::path> bound;
    for (const auto& e : exceptions) {
      Kind k = kind_of(e);
      if (k == Kind::Missing || k == Kind::Link) continue;
      fs::path step = cover_dir;
      fs::path rel = e.lexically_relative(cover_dir);
      for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        step /= *part;
        if (made.insert(step).second) args_.insert(args_.end(), {"--perms", "0111", "--dir", display_path(step)});
      }
      push_mount(args_, is_root(e) ? "--bind" : "--ro-bind", e, e);
      bound.push_back(e);
    }
    for (const auto& r : roots_) {
      auto in = std::find_if(bound.begin(), bound.end(), [&](const fs::path& e) { return path_starts_with(r, e); });
      if (in == bound.end()) continue;
      if (is_strict_descendant(r, *in)) push_mount(args_, "--bind", r, r);  // inside a read-only exception
      if (auto ops = git_ops_.find(r); ops != git_ops_.end()) append_ops(args_, ops->second);
      std::vector<fs::path> inner;
      std::copy_if(masks_.begin(), masks_.end(), std::back_inserter(inner),
                   [&](const fs::path& m) { return is_strict_descendant(m, r); });
      cover(inner);
    }
  }

  bool is_root(const fs::path& p) const {
    return std::any_of(roots_.begin(), roots_.end(),
                       [&](const fs::path& r) { return path_starts_with(r, p) && path_starts_with(p, r); });
  }

  std::vector<std::string>& args_;
  const std::vector<fs::path>& masks_;
  const std::map<fs::path, std::vector<fs::path>>& exceptions_;
  const std::vector<fs::path>& roots_;
  const std::map<fs::path, MountOps>& git_ops_;
};

}  // namespace

void push_mount(std::vector<std::string>& args, std::string_view option, const fs::path& source,
                const fs::path& destination) {
  args.emplace_back(option);
  args.push_back(display_path(source));
  args.push_back(display_path(destination));
}

bool is_under_tmp(const fs::path& path) {
  auto under = [](const fs::path& p) { return path_starts_with(p, "/tmp") || path_starts_with(p, "/private/tmp"); };
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  return under(path) || under(ec ? path : canon);
}

void find_secret_files(const ReadDenials& denials, const fs::path& dir, int depth, std::size_t& budget,
                       std::vector<fs::path>& masks, std::vector<fs::path>* git_entries) {
  if (depth > kSecretSearchMaxDepth || budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (budget == 0) return;
    --budget;
    const fs::path& entry = it->path();
    std::string name = display_path(entry.filename());
    std::error_code sec;
    auto st = fs::symlink_status(entry, sec);
    if (sec || fs::is_symlink(st)) continue;
    if (git_entries && name == ".git") git_entries->push_back(entry);
    if (fs::is_directory(st)) {
      if (std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end()) continue;
      find_secret_files(denials, entry, depth + 1, budget, masks, git_entries);
    } else if (denied_name(denials, name)) {
      masks.push_back(entry);
    }
  }
}

std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const std::vector<fs::path>& roots,
                                         const fs::path& cwd) {
  // A user namespace with every capability dropped: run by root, bubblewrap would otherwise
  // leave the shell all of root's capabilities, enough to remount "/" writable or lift a mask.
  std::vector<std::string> args = {"--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev",
                                   "--unshare-user", "--unshare-pid", "--proc", "/proc", "--new-session",
                                   "--cap-drop", "ALL"};
  if (policy.temp_root) {
    std::error_code ec;
    fs::path canon = fs::canonical(*policy.temp_root, ec);
    bool root_in_tmp = std::any_of(roots.begin(), roots.end(), [](const fs::path& r) { return is_under_tmp(r); });
    if (!ec && !root_in_tmp) push_mount(args, "--bind", canon, "/tmp");
  }
  for (const auto& root : roots) push_mount(args, "--bind", root, root);

  // One walk per root finds both the secret files and the nested repositories.
  ReadDenials denials = collect_read_denials(policy, roots);
  std::vector<fs::path> masks = denials.deny_paths;
  std::map<fs::path, std::vector<fs::path>> exceptions;
  for (const auto& [dir, inside] : denials.deny_with_exceptions) {
    masks.push_back(dir);
    auto& list = exceptions[dir];
    list.insert(list.end(), inside.begin(), inside.end());
  }
  std::size_t budget = kSecretSearchBudget;
  std::size_t git_budget = kSecretSearchBudget;
  std::map<fs::path, MountOps> git_ops;
  for (const auto& root : roots) {
    std::vector<fs::path> nested;
    find_secret_files(denials, root, 0, budget, masks, &nested);
    std::sort(nested.begin(), nested.end());
    git_ops[root] = git_protection(root, nested, git_budget);
  }

  // The git protections go before the start-up files: a folder bound onto itself to anchor a
  // nested repository must not make a read-only start-up folder writable again.
  for (const auto& root : roots) append_ops(args, git_ops[root]);

  if (policy.home_dir) {
    for (const auto& p : protected_startup_paths(*policy.home_dir)) {
      std::error_code ec;
      if (fs::exists(p, ec)) push_mount(args, "--ro-bind", p, p);
    }
  }

  std::sort(masks.begin(), masks.end());
  masks.erase(std::unique(masks.begin(), masks.end()), masks.end());
  MaskWriter(args, masks, exceptions, roots, git_ops).cover(masks);

  if (!policy.network_enabled) args.emplace_back("--unshare-net");
  args.emplace_back("--chdir");
  args.push_back(display_path(cwd));
  args.emplace_back("--");
  return args;
}

}  // namespace qm::sandbox
