#pragma once
// The path policy as the search tools use it: the check of a search root (a "Read blocked: "
// message or nothing), the per-file test that leaves walked files in sensitive locations out
// of a grep and of a glob's list, and the test of an opened file's identity.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent-core/tools/search/grep.h"

namespace qm::tools::search {

using ReadBlockCheck =
    std::function<std::optional<std::string>(const std::string& root, const std::optional<std::filesystem::path>& workspace)>;

// The identity test of one search (second names of read-blocked files), given its root and
// the conversation's workspace, where files with secret names are looked for.
using LinkedFilterMaker =
    std::function<LinkedFilter(const std::string& root, const std::optional<std::filesystem::path>& workspace)>;

struct SearchPolicy {
  ReadBlockCheck read_block;       // empty: no root is blocked
  SensitiveFilterLoader sensitive;  // empty: no walked or listed file is left out
  LinkedFilterMaker linked;         // empty: files are judged by their names only
};

// The permission layer's checks.
SearchPolicy default_search_policy();

}  // namespace qm::tools::search
