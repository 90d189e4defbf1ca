#pragma once
// The read tool's log lines go through the one process logger under the tool's own target.

#if __has_include("platform/log/log.h")
#include "platform/log/log.h"
#define QM_READ_HAVE_LOG 1
#endif

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace qm::agent::read {

inline constexpr std::string_view kReadTarget = "agent_core::tools::read";

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
#ifdef QM_READ_HAVE_LOG
  qm::log::info(kReadTarget, format, std::forward<Args>(args)...);
#else
  (void)format;
  ((void)args, ...);
#endif
}

}  // namespace qm::agent::read
