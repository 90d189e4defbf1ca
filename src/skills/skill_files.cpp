#include "src/skills/skill_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent-core/judgment/permission/path_policy.h"

namespace qm::skills {
namespace fs = std::filesystem;
namespace {

std::unexpected<SkillReadError> failed(std::string text) { return std::unexpected(SkillReadError{std::move(text), false}); }
std::unexpected<SkillReadError> refused(std::string text) { return std::unexpected(SkillReadError{std::move(text), true}); }

// "SKILL.md" resolved beneath the folder: a link may lead to another file of the folder, but
// the kernel refuses any step out of it (a ".." too far, an absolute target, a /proc link).
// Where the kernel has no such call, no link is followed at all.
std::expected<fsys::Fd, SkillReadError> open_beneath(int folder, const fs::path& file) {
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string name(kSkillFileName);
  fsys::Fd fd(static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how)));
  if (fd) return fd;
  const int err = errno;
  if (err == EXDEV || err == ELOOP)
    return refused(file.string() + " is a symbolic link that leads out of its skill folder");
  if (err != ENOSYS) return failed(file.string() + ": " + std::strerror(err));
  struct stat st{};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return refused(file.string() + " is a symbolic link");
  auto plain = fsys::open_regular_read(folder, name);
  if (!plain) return failed(file.string() + ": " + plain.error());
  return std::move(*plain);
}

// The read tool's refusal for the file at `path`, judged as written and where the open file
// `fd` really is (the place it was opened from, whatever was swapped in since).
std::optional<std::string> skill_read_block(const fs::path& path, int fd) {
  if (auto reason = permission::read_block_reason(path)) return reason;
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && real.is_absolute() && real != path) return permission::read_block_reason(real);
  return std::nullopt;
}

}  // namespace

std::expected<fsys::Fd, SkillReadError> open_skill_folder(const fs::path& dir) {
  const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
  auto root = fsys::open_folder(parent);
  if (!root) return failed(dir.string() + ": " + root.error());
  const std::string name = dir.filename().string();
  struct stat st{};
  if (!name.empty() && ::fstatat(root->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return refused("the skill folder " + dir.string() + " is a symbolic link");
  auto folder = fsys::open_folder_at(root->get(), name);
  if (!folder) return failed(dir.string() + ": " + folder.error());
  return std::move(*folder);
}

std::expected<std::string, SkillReadError> read_skill_md(int folder, const fs::path& dir) {
  const fs::path file = dir / kSkillFileName;
  auto fd = open_beneath(folder, file);
  if (!fd) return std::unexpected(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return failed(file.string() + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return failed(file.string() + ": not a regular file (" + std::string(fsys::kind_name(st.st_mode)) + ")");
  if (auto blocked = skill_read_block(file, fd->get())) return refused(*blocked);
  auto text = fsys::read_to_string(fd->get());
  if (!text) return failed(file.string() + ": " + text.error());
  return std::move(*text);
}

std::expected<std::string, SkillReadError> read_skill_md(const fs::path& dir) {
  auto folder = open_skill_folder(dir);
  if (!folder) return std::unexpected(folder.error());
  return read_skill_md(folder->get(), dir);
}

}  // namespace qm::skills
