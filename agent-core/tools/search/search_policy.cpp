#include "agent-core/tools/search/search_policy.h"

// The permission layer's path policy lives in this library on the permission branch; until it
// is here the search tools run without it.
#if __has_include("agent-core/judgment/permission/path_policy.h")
#include "agent-core/judgment/permission/path_policy.h"
#define QM_SEARCH_HAS_PATH_POLICY 1
#endif

namespace qm::tools::search {

SearchPolicy default_search_policy() {
  SearchPolicy p;
#ifdef QM_SEARCH_HAS_PATH_POLICY
  p.read_block = [](const std::string& root, const std::optional<std::filesystem::path>&) {
    return permission::read_block_reason(root);
  };
  p.sensitive = [] {
    auto policy = std::make_shared<const permission::PathPolicy>(permission::load_path_policy());
    return SensitiveFilter([policy](const std::string& path) {
      return permission::match_sensitive_category(*policy, path).has_value();
    });
  };
#endif
  return p;
}

}  // namespace qm::tools::search
