#pragma once
// The log targets of the search tools.

#include <string_view>

namespace qm::tools::search {

inline constexpr std::string_view kGrepTarget = "quillmere_agent_core::tools::grep";
inline constexpr std::string_view kGlobTarget = "quillmere_agent_core::tools::glob";

}  // namespace qm::tools::search
