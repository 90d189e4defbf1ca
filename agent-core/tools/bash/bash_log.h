#pragma once
// The log target of the shell tool's lines.

#include <string_view>

#include "platform/log/log.h"

namespace qm::bash_tool {
inline constexpr std::string_view kLogTarget = "quillmere_agent_core::tools::bash";
}  // namespace qm::bash_tool
