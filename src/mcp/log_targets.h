#pragma once
// Log targets of the MCP server manager and its commands.

#include <string_view>

namespace qm::mcp {
inline constexpr std::string_view kManagerTarget = "quillmere_desktop_lib::mcp::manager";
inline constexpr std::string_view kMcpTarget = "quillmere_desktop_lib::mcp";
inline constexpr std::string_view kCommandsTarget = "quillmere_desktop_lib::commands::mcp";
}  // namespace qm::mcp
