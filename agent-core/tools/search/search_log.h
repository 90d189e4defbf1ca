#pragma once
// One log line of the search tools at info level.

#include <string>
#include <string_view>

namespace qm::tools::search {

void log_info(std::string_view target, const std::string& line);

}  // namespace qm::tools::search
