/*
 * Opens a path the user picked and makes its checks on the open descriptor rather than on the
 * path, so the file that was checked is the file that is read. read_picked_file builds on
 * open_picked_file and returns the bytes, while pdf_text_in_place takes a descriptor that the
 * caller already holds. Failures travel as text in std::expected.
 */
#include "src/commands/resources/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "agent-core/documents/pdf/pdf.h"
#include "src/services/storage.h"

namespace qm::commands {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<fsys::Fd, std::string> open_picked_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  fsys::Fd owned(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  // Opening a directory read-only succeeds on Linux, so it has to be turned away here, with the
  // message the system itself uses for this case.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode))
    return std::unexpected("not a regular file (" + std::string(fsys::kind_name(st.st_mode)) + ")");
  return owned;
}

std::expected<std::string, std::string> read_picked_file(const std::string& path) {
  auto fd = open_picked_file(path);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = services::read_whole_file(fd->get());
  if (!bytes) return std::unexpected(bytes.error());
  return bytes;
}

std::expected<std::string, std::string> pdf_text_in_place(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The size is compared first, so the end of the file is examined only for a PDF over the limit;
  // a smaller one goes straight to the reader.
  if (size > services::kWholeReadLimitBytes && !documents::pdf::has_cross_reference_at_end(fd)) {
    constexpr std::uint64_t kMiB = 1048576;
    return std::unexpected(fmt::format(
        "the PDF is damaged (no cross-reference table at its end) and, at {} MB, too large to rebuild (limit {} MB)",
        size / kMiB, services::kWholeReadLimitBytes / kMiB));
  }
  return documents::pdf::extract_pdf_file_text(descriptor_path(fd));
}

// The name is valid only in this process and only while fd stays open, so the caller must keep the
// descriptor until the reader is done.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace qm::commands
