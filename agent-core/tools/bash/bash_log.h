#pragma once
// The log target of the shell tool's lines.

#include <string_view>

#if __has_include("platform/log/log.h")
#include "platform/log/log.h"
#else
#include <spdlog/spdlog.h>
namespace qm::bash_tool::log {
template <class... A>
void info(std::string_view, fmt::format_string<A...> f, A&&... a) { spdlog::info(f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view, fmt::format_string<A...> f, A&&... a) { spdlog::warn(f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view, fmt::format_string<A...> f, A&&... a) { spdlog::debug(f, std::forward<A>(a)...); }
}  // namespace qm::bash_tool::log
#endif

namespace qm::bash_tool {
inline constexpr std::string_view kLogTarget = "quillmere_agent_core::tools::bash";
}  // namespace qm::bash_tool
