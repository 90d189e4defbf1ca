// The walk behind LocalFileAccess::walk is the search tools' walker: hidden entries skipped,
// ignore files honoured, links not followed, include globs and file types applied.

#include "agent-core/tools/files/frame.h"
#include "agent-core/tools/search/walk.h"

namespace qm::file_tools {

IoResult<std::vector<fs::path>> walk_files(const fs::path& root, const WalkRequest& request) {
  auto found = tools::search::walk_tree(root.native(), request);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<fs::path> out;
  out.reserve(found->size());
  for (std::string& p : *found) out.emplace_back(std::move(p));
  return out;
}

}  // namespace qm::file_tools
