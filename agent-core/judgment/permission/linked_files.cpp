/*
 * Tells whether a file with several hard links is another name of a read-blocked file, by
 * comparing device and inode numbers. The first such file makes build_locked fill one map from the
 * blocked places and the given folders, and later calls on the same object reuse it. The mutex is
 * held from that build through the lookup, so scan and build_locked change the mutable members
 * without locking themselves.
 */
#include "agent-core/judgment/permission/linked_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string_view>

namespace qm::permission {
namespace {

// Folders of tools and builds that hold no secrets of the user's and many files; a secret
// name inside them is not looked for.
constexpr std::array<std::string_view, 6> kPrunedFolders{".git", "node_modules", "target", "venv", ".venv", "dist"};

bool pruned(std::string_view name) {
  for (auto p : kPrunedFolders)
    if (name == p) return true;
  return false;
}

}  // namespace

LinkedFileCheck::LinkedFileCheck(PathPolicy policy, std::vector<fs::path> folders)
    : policy_(std::move(policy)), names_(policy_), folders_(std::move(folders)) {}

// Walks `top` (its files, and with `recurse` its subfolders) without following links inside
// it. With `fixed` every regular file is recorded under that match; without it only the files
// whose names the policy blocks.
void LinkedFileCheck::scan(const fs::path& top, const std::optional<SensitivePathMatch>& fixed, bool recurse) const {
  struct stat st{};
  // stat follows links, so a blocked place that is itself a symbolic link is scanned at its
  // target. A place that cannot be reached adds nothing.
  if (::stat(top.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    if (fixed) blocked_.emplace(Id{st.st_dev, st.st_ino}, *fixed);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<fs::path> stack{top};
  while (!stack.empty() && !truncated_) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    // The skills folder and other exempt places inside the application's folders stay readable.
    bool exempt = false;
    for (const auto& e : policy_.exempt_roots) exempt = exempt || path_starts_with(dir, e);
    if (fixed && exempt) continue;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // The count runs over all scans of this object: entry 100000 is still looked at, entry
      // 100001 ends this walk and keeps later ones from starting.
      if (++entries_ > kLinkedScanEntries) {
        truncated_ = true;
        break;
      }
      unsigned char type = e->d_type;
      struct stat est{};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      fs::path child = dir / e->d_name;
      if (type == DT_DIR) {
        if (recurse && (fixed || !pruned(name))) stack.push_back(std::move(child));
        continue;
      }
      if (type != DT_REG) continue;
      std::optional<SensitivePathMatch> match = fixed;
      if (!match) {
        // The matcher only answers yes or no, so a hit is classified again for its label and to
        // drop names that guard writes only.
        if (!names_.matches(child.native())) continue;
        match = match_sensitive_category(policy_, child);
        if (!match || match->write_only) continue;
      }
      if (!have_stat && ::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      blocked_.emplace(Id{est.st_dev, est.st_ino}, *match);
    }
    ::closedir(d);
  }
}

void LinkedFileCheck::build_locked() const {
  built_ = true;
  // Blocked places go first: emplace keeps the first match of an inode, so their label wins over a
  // secret file name found later.
  for (const auto& [location, match] : read_blocked_locations(policy_)) scan(location, match, true);
  for (const auto& folder : folders_) {
    scan(folder, std::nullopt, true);
    scanned_folders_.insert(folder);
  }
}

std::optional<std::string> LinkedFileCheck::reason(const struct stat& st, const fs::path& path) const {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!built_) build_locked();
  std::error_code ec;
  fs::path folder = fs::absolute(path, ec).parent_path();
  // This flat scan covers a file outside the given folders or inside a pruned one; the insert
  // makes it run once per folder.
  if (!ec && scanned_folders_.insert(folder).second) scan(folder, std::nullopt, false);
  // Tested before the lookup, because an incomplete map cannot prove that an inode is absent.
  if (truncated_)
    return "Read blocked: " + path.string() +
           " has other names (hard links), and the protected places hold too many files to check them all";
  auto it = blocked_.find(Id{st.st_dev, st.st_ino});
  if (it == blocked_.end()) return std::nullopt;
  return format_read_blocked(it->second) + " (reached through the hard link " + path.string() + ")";
}

std::optional<std::string> linked_read_block(const struct stat& st, const fs::path& path,
                                             const std::optional<fs::path>& workspace) {
  // Repeats the test in reason so that a file with one name costs no policy load.
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return std::nullopt;
  std::vector<fs::path> folders;
  if (workspace) folders.push_back(*workspace);
  return LinkedFileCheck(load_path_policy(), std::move(folders)).reason(st, path);
}

}  // namespace qm::permission
