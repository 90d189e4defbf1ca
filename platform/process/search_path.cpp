#include "platform/process/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qm::proc {
namespace {

bool fits(const std::filesystem::path& p, FileNeed need) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return need == FileNeed::RegularFile || ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::filesystem::path> split_search_path(std::string_view value, PathEntries entries) {
  std::vector<std::filesystem::path> out;
  while (true) {
    auto colon = value.find(':');
    std::string_view dir = value.substr(0, colon);
    if (dir.empty()) {
      if (entries == PathEntries::EmptyIsCurrent) out.emplace_back(".");
    } else if (dir.front() == '/' || entries != PathEntries::AbsoluteOnly) {
      out.emplace_back(dir);
    }
    if (colon == std::string_view::npos) return out;
    value.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_in_folders(std::span<const std::filesystem::path> folders,
                                                     std::span<const std::string_view> names, FileNeed need) {
  for (const auto& folder : folders) {
    for (auto name : names) {
      auto candidate = folder / name;
      if (fits(candidate, need)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_in_folders(std::span<const std::filesystem::path> folders,
                                                     std::string_view name, FileNeed need) {
  return find_in_folders(folders, std::span<const std::string_view>(&name, 1), need);
}

}  // namespace qm::proc
