#include "agent-core/tools/search/search_policy.h"

#include "agent-core/judgment/permission/path_policy.h"

namespace qm::tools::search {

SearchPolicy default_search_policy() {
  SearchPolicy p;
  p.read_block = [](const std::string& root, const std::optional<std::filesystem::path>&) {
    return permission::read_block_reason(root);
  };
  p.sensitive = [] {
    auto policy = std::make_shared<const permission::PathPolicy>(permission::load_path_policy());
    return SensitiveFilter([policy](const std::string& path) {
      return permission::match_sensitive_category(*policy, path).has_value();
    });
  };
  return p;
}

}  // namespace qm::tools::search
