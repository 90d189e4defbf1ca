#include "src/skills/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/crypto/blake3.h"
#include "platform/text/utf8_lossy.h"

namespace qm::skills {
namespace fs = std::filesystem;
namespace {

bool skipped_folder(std::string_view name) {
  return name == "venv" || name == "target" || name == "__pycache__" || name == "node_modules";
}

std::expected<std::string, std::string> read_whole(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(p.string() + ": " + std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(p.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Walk {
  const fs::path& root;
  std::vector<catalog::SkillFile> files;
  std::uint64_t total = 0;

  std::expected<void, std::string> visit(const fs::path& dir, const std::string& prefix) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(dir.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(dir.string() + ": " + ec.message());
      const fs::directory_entry& entry = *it;
      std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.' || text::utf8_lossy(name) != name) continue;
      auto st = entry.symlink_status(ec);
      if (ec) return std::unexpected(entry.path().string() + ": " + ec.message());
      if (fs::is_symlink(st)) continue;
      const std::string rel = prefix.empty() ? name : prefix + "/" + name;
      if (fs::is_directory(st)) {
        if (skipped_folder(name)) continue;
        if (auto r = visit(entry.path(), rel); !r) return r;
        continue;
      }
      if (!fs::is_regular_file(st)) continue;
      if (files.size() >= kMaxSkillFiles)
        return std::unexpected("skill " + root.string() + " has more than " + std::to_string(kMaxSkillFiles) + " files");
      auto content = read_whole(entry.path());
      if (!content) return std::unexpected(content.error());
      total += content->size();
      if (total > kMaxSkillBytes)
        return std::unexpected("skill " + root.string() + " is larger than " + std::to_string(kMaxSkillBytes) + " bytes");
      files.push_back({rel, crypto::blake3_hex(std::string_view(*content)), content->size(), false});
    }
    return {};
  }
};

}  // namespace

std::expected<std::vector<catalog::SkillFile>, std::string> build_files_manifest(const fs::path& folder) {
  Walk w{folder, {}, 0};
  if (auto r = w.visit(folder, ""); !r) return std::unexpected(r.error());
  std::sort(w.files.begin(), w.files.end(),
            [](const catalog::SkillFile& a, const catalog::SkillFile& b) { return a.path < b.path; });
  return std::move(w.files);
}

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
