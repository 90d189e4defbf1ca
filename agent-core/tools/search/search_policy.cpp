/*
 * Builds the search tools' policy from the permission layer: a check of the root, and two makers
 * that each produce a filter for one search. Each filter holds its matcher through a shared
 * pointer to const, so copies of the filter share one loaded policy.
 */
#include "agent-core/tools/search/search_policy.h"

#include "agent-core/judgment/permission/linked_files.h"
#include "agent-core/judgment/permission/path_policy.h"

namespace qm::tools::search {

SearchPolicy default_search_policy() {
  SearchPolicy p;
  p.read_block = [](const std::string& root, const std::optional<std::filesystem::path>&) {
    return permission::read_block_reason(root);
  };
  p.sensitive = [] {
    // Compiled once per search: the search tests every file it walks.
    auto matcher = std::make_shared<const permission::SensitivePathMatcher>(permission::load_path_policy());
    return SensitiveFilter([matcher](const std::string& path) { return matcher->matches(path); });
  };
  p.linked = [](const std::string& root, const std::optional<std::filesystem::path>& workspace) {
    std::vector<std::filesystem::path> folders;
    if (workspace) folders.push_back(*workspace);
    std::error_code ec;
    // A root that is a single file, or cannot be examined, adds no folder; the workspace is still
    // passed on.
    if (std::filesystem::is_directory(root, ec)) folders.push_back(std::filesystem::absolute(root, ec));
    auto check = std::make_shared<const permission::LinkedFileCheck>(permission::load_path_policy(), std::move(folders));
    return LinkedFilter([check](const struct stat& st, const std::string& path) { return check->reason(st, path); });
  };
  return p;
}

}  // namespace qm::tools::search
