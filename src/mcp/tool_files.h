#pragma once
// The tool-definition files: one JSON file per tool of a server, below one folder per server,
// which the schema tool reads back. A server's folder is replaced whole on every write, and
// nothing outside it is ever removed.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qm::mcp {

// Each of " * / : < > ? \ | and every control character becomes "_"; the rest is kept.
std::string replace_name(std::string_view name);

// The folder name of a server below the tools folder. A name that after replacement would be
// "", "." or ".." (no folder of its own) gets one: "(empty)", "(dot)", "(dotdot)". The schema
// tool's reader goes through the same mapping.
std::string server_folder_name(std::string_view server_name);
// The file of one tool: <tools>/<server folder>/<replaced tool name>.json. A replaced name (of
// a tool or a server) over 200 bytes is cut to whole characters and ends with "~" and 16 hex
// digits of its SHA-256, so that every name fits the file system's 255 bytes.
std::filesystem::path tool_definition_path(const std::filesystem::path& tools_dir, std::string_view server_name,
                                           std::string_view tool_name);

// "mcp-tools" in the local application-data folder; without one, "mcp-tools" inside a private
// folder of this process (mode 0700, unpredictable name) in the temporary folder. Not created.
std::filesystem::path mcp_tools_dir(const std::optional<std::filesystem::path>& local_data_dir);

// The file's object: annotations, description (or null), inputSchema, name, outputSchema, title.
nlohmann::json tool_definition(const nlohmann::json& tool);
// Two-space indented, keys in byte order at every depth, no final newline.
std::string render_tool_definition(const nlohmann::json& tool);

// Replaces the server's folder with one file per tool (a later tool with the same file name wins)
// and gives the folder. Writes of one folder are serialised; the new folder is built beside the
// old one and renamed into place. Errors: "Failed to remove stale MCP tool definitions",
// "Failed to create MCP tool definitions directory", "Failed to serialize MCP tool definition",
// "Failed to write tool definition: {path}", each followed by ": " and the cause.
std::expected<std::filesystem::path, std::string> write_tool_definitions(const std::filesystem::path& tools_dir,
                                                                       std::string_view server_name,
                                                                       const std::vector<nlohmann::json>& tools);

}  // namespace qm::mcp
