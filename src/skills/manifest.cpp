/*
 * Lists a skill folder's files with their hashes and reduces that list to one content hash. A Walk
 * recurses through open folder handles, collecting files and a running byte total shared by all
 * levels, and the result is sorted afterwards. The first error ends the whole walk, so no partial
 * manifest is returned.
 */
#include "src/skills/manifest.h"

#include <sys/stat.h>

#include <algorithm>

#include "agent-core/judgment/permission/path_policy.h"
#include "platform/crypto/blake3.h"
#include "platform/log/log.h"
#include "platform/text/utf8_lossy.h"
#include "src/skills/skill_files.h"

namespace qm::skills {
namespace fs = std::filesystem;
namespace {

bool skipped_folder(std::string_view name) {
  return name == "venv" || name == "target" || name == "__pycache__" || name == "node_modules";
}

// The walk goes from folder handle to folder handle and opens nothing through a link, so a
// link planted in the folder, even while the walk runs, is never crossed.
struct Walk {
  explicit Walk(const fs::path& folder) : root(folder) {}
  // A reference, so the folder path must outlive the Walk.
  const fs::path& root;
  fs::path real_root;  // where the folder really is, for the read tool's blocked places
  permission::SensitivePathMatcher blocked{permission::load_path_policy()};
  std::vector<catalog::SkillFile> files;
  std::uint64_t total = 0;

  // Files that the read tool would refuse are left out: a skill reads nothing from them.
  bool read_blocked(const std::string& rel) const {
    const std::string written = (root / rel).string();
    // Either spelling is enough to block a file: the path as given, or the one under the folder's
    // real location.
    if (!blocked.matches(written) && (real_root.empty() || !blocked.matches((real_root / rel).string()))) return false;
    qm::log::warn("quillmere_desktop_lib::skills::scanner", "⚠️ [skill_scanner] Leaving {} out of the skill's files: {}",
                  written, permission::read_block_reason(root / rel).value_or("Read blocked"));
    return true;
  }

  std::expected<void, std::string> visit(int dir, const fs::path& dir_path, const std::string& prefix) {
    auto entries = fsys::list_folder(dir, ".");
    if (!entries) return std::unexpected(dir_path.string() + ": " + entries.error());
    for (const auto& entry : *entries) {
      const std::string& name = entry.name;
      // The lossy conversion changes a name only when it is not valid UTF-8, so a difference means
      // the name is skipped.
      if (name.empty() || name.front() == '.' || text::utf8_lossy(name) != name) continue;
      if (S_ISLNK(entry.mode)) continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (S_ISDIR(entry.mode)) {
        if (skipped_folder(name)) continue;
        auto sub = fsys::open_folder_at(dir, name);
        if (!sub) return std::unexpected((dir_path / name).string() + ": " + sub.error());
        if (auto r = visit(sub->get(), dir_path / name, rel); !r) return r;
        continue;
      }
      if (!S_ISREG(entry.mode)) continue;
      if (read_blocked(rel)) continue;
      // Skipped and blocked files have not been counted by now; the 500th file is accepted and the
      // 501st fails before it is opened.
      if (files.size() >= kMaxSkillFiles)
        return std::unexpected("skill " + root.string() + " has more than " + std::to_string(kMaxSkillFiles) + " files");
      auto fd = fsys::open_regular_read(dir, name);
      if (!fd) return std::unexpected((dir_path / name).string() + ": " + fd.error());
      auto content = fsys::read_to_string(fd->get());
      if (!content) return std::unexpected((dir_path / name).string() + ": " + content.error());
      total += content->size();
      // Checked after the file is read and added, so a total of exactly kMaxSkillBytes still
      // passes.
      if (total > kMaxSkillBytes)
        return std::unexpected("skill " + root.string() + " is larger than " + std::to_string(kMaxSkillBytes) + " bytes");
      files.push_back({rel, crypto::blake3_hex(std::string_view(*content)), content->size(), false});
    }
    return {};
  }
};

}  // namespace

std::expected<std::vector<catalog::SkillFile>, std::string> build_files_manifest(int folder_fd, const fs::path& folder) {
  Walk w{folder};
  std::error_code ec;
  // The kernel's link for the open handle names the folder's present location, even if `folder`
  // reaches it through links higher up. On failure, or when both paths are equal, it is cleared
  // and read_blocked tests the given path alone.
  w.real_root = fs::read_symlink("/proc/self/fd/" + std::to_string(folder_fd), ec);
  if (ec || !w.real_root.is_absolute() || w.real_root == folder) w.real_root.clear();
  if (auto r = w.visit(folder_fd, folder, ""); !r) return std::unexpected(r.error());
  std::sort(w.files.begin(), w.files.end(),
            [](const catalog::SkillFile& a, const catalog::SkillFile& b) { return a.path < b.path; });
  // A member of a local is not moved implicitly; without std::move the list would be copied.
  return std::move(w.files);
}

std::expected<std::vector<catalog::SkillFile>, std::string> build_files_manifest(const fs::path& folder) {
  auto fd = open_skill_folder(folder);
  if (!fd) return std::unexpected(fd.error().text);
  return build_files_manifest(fd->get(), folder);
}

// Entries are hashed in the order given, so callers need the sorted order of build_files_manifest
// to get a repeatable value. Sizes do not enter directly. A non-executable "a.md" adds "a.md",
// NUL, its hash, NUL, NUL.
std::string compute_skill_content_hash(const std::vector<catalog::SkillFile>& manifest) {
  std::string input;
  for (const auto& f : manifest) {
    input += f.path;
    input += '\0';
    input += f.hash;
    input += f.executable ? '\1' : '\0';
    input += '\0';
  }
  return crypto::blake3_hex(std::string_view(input));
}

}  // namespace qm::skills
