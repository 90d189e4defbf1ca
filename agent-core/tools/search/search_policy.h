#pragma once
// The path policy as the search tools use it: the check of a search root (a "Read blocked: "
// message or nothing) and the per-file test that leaves walked files in sensitive locations
// out of a grep.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent-core/tools/search/grep.h"

namespace qm::tools::search {

using ReadBlockCheck =
    std::function<std::optional<std::string>(const std::string& root, const std::optional<std::filesystem::path>& workspace)>;

struct SearchPolicy {
  ReadBlockCheck read_block;       // empty: no root is blocked
  SensitiveFilterLoader sensitive;  // empty: no walked file is left out
};

// The permission layer's checks.
SearchPolicy default_search_policy();

}  // namespace qm::tools::search
