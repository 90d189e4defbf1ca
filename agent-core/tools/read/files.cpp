/*
 * Binds the three ReadFiles callbacks to a file-access handle; the read and size lambdas each hold
 * a shared_ptr to it, so the struct can be copied and can outlive the caller's own handle.
 */
#include "agent-core/tools/read/files.h"

#include "agent-core/tools/files/content_registry.h"

namespace qm::agent::read {

ReadFiles read_files_over(std::shared_ptr<const file_tools::FileAccess> fs) {
  ReadFiles f;
  f.read = [fs](const std::filesystem::path& p) { return fs->read(p); };
  // The return type is spelled out because the body returns both an unexpected and a plain length,
  // from which no single type could be deduced.
  f.size = [fs](const std::filesystem::path& p) -> std::expected<std::uint64_t, std::string> {
    auto m = fs->metadata(p);
    if (!m) return std::unexpected(m.error());
    return m->len;
  };
  f.record = [](const std::filesystem::path& p, const std::string& content) {
    return file_tools::content_registry().record_file_content(p, content);
  };
  return f;
}

ReadFiles local_read_files() { return read_files_over(file_tools::new_local_file_access()); }

}  // namespace qm::agent::read
