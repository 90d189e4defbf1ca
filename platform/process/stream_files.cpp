#include "platform/process/stream_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace qm::proc {

std::vector<std::filesystem::path> standard_stream_files() {
  std::vector<std::filesystem::path> out;
  for (int fd : {1, 2}) {
    struct stat open_file {};
    if (::fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode)) continue;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || !path.is_absolute()) continue;
    // The link names the file as it was opened; only a path that still leads to it counts.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino)
      continue;
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace qm::proc
