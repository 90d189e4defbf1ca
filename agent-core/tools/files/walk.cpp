// The plain walk: depth first, a folder's entries in the order the system lists them, hidden
// entries skipped, links not followed, regular files only. Include globs and file types are
// the glob tool's filters and are not applied by this form.

#include <fmt/core.h>

#include "agent-core/tools/files/frame.h"

namespace qm::file_tools {

IoResult<std::vector<fs::path>> walk_files(const fs::path& root, const WalkRequest& request) {
  if (!request.include_globs.empty() || !request.type_names.empty())
    return std::unexpected(std::string("walk filters are not supported by the plain walk"));
  std::vector<fs::path> out;
  std::error_code ec;
  auto st = fs::symlink_status(root, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_directory(fs::status(root, ec))) {
    if (fs::is_regular_file(st)) out.push_back(root);
    return out;
  }
  const std::size_t max_files = request.max_files.value_or(SIZE_MAX);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::recursive_directory_iterator() && out.size() < max_files; it.increment(ec)) {
    // A failed step leaves the iterator at its end; what was found so far is the answer.
    if (ec) break;
    const fs::directory_entry& e = *it;
    std::string name = e.path().filename().string();
    bool hidden = !name.empty() && name[0] == '.';
    std::error_code sec;
    auto s = e.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(s)) {
      std::size_t depth = static_cast<std::size_t>(it.depth()) + 1;
      if (hidden || (request.max_depth && depth >= *request.max_depth)) it.disable_recursion_pending();
      continue;
    }
    if (hidden || !fs::is_regular_file(s)) continue;
    out.push_back(e.path());
  }
  return out;
}

}  // namespace qm::file_tools
