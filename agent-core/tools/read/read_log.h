#pragma once
// The read tool's log lines go through the one process logger under the tool's own target.

#include <fmt/core.h>

#include <string_view>
#include <utility>

#include "platform/log/log.h"

namespace qm::agent::read {

inline constexpr std::string_view kReadTarget = "agent_core::tools::read";

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  qm::log::info(kReadTarget, format, std::forward<Args>(args)...);
}

}  // namespace qm::agent::read
