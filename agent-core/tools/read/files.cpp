#include "agent-core/tools/read/files.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace qm::agent::read {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

namespace {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(os_error_text(errno));
  std::string data;
  char buf[1 << 16];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) return std::unexpected(os_error_text(err));
  return data;
}

// The tag of the content as the registry forms it: the low 16 bits of the 64-bit FNV-1a hash
// of the content with every CR LF made LF.
std::optional<std::string> content_tag(const std::string& content) {
  if (content.size() > 4194304) return std::nullopt;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    h ^= static_cast<unsigned char>(content[i]);
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:04x}", h & 0xFFFF);
}

}  // namespace

ReadFiles local_read_files() {
  ReadFiles f;
  f.read = read_whole;
  f.size = [](const std::filesystem::path& p) -> std::expected<std::uint64_t, std::string> {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    return static_cast<std::uint64_t>(n);
  };
  f.record = [](const std::filesystem::path&, const std::string& content) { return content_tag(content); };
  return f;
}

}  // namespace qm::agent::read
