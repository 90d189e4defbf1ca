#pragma once
// One log line of the search tools at info level.

#include <string>
#include <string_view>

namespace qm::tools::search {

inline constexpr std::string_view kGrepTarget = "quillmere_agent_core::tools::grep";
inline constexpr std::string_view kGlobTarget = "quillmere_agent_core::tools::glob";

void log_info(std::string_view target, const std::string& line);

}  // namespace qm::tools::search
