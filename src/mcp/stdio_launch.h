#pragma once
// How an MCP server configured as a command becomes a child process: the command line split
// into words by shell quoting rules (no expansion of any kind), the working folder, and an
// environment built from nothing (the search path, six passed-through variables and the
// configured `env`).

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/mcp/client.h"
#include "src/mcp/config.h"

namespace qm::mcp {

inline constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Shell-like words: blanks, tabs and newlines separate; single quotes literal; double quotes
// with \" \\ \$ \` and line continuation; backslash escapes outside quotes; "#" at a word's
// start begins a comment. None when the text ends inside quotes (or after a backslash inside
// double quotes).
std::optional<std::vector<std::string>> split_command_line(std::string_view text);

// Reads one variable of the application's environment (std::getenv by default; tests give
// their own).
using EnvLookup = std::optional<std::string> (*)(const char* name);

// The child's environment: PATH (the application's, else kDefaultSearchPath), then HOME, USER,
// SHELL, LANG, LC_ALL, TERM when set, then every `env` pair (replacing any of the above).
std::map<std::string, std::string> child_environment(const McpConfig& config, EnvLookup lookup = nullptr);

// The whole launch description, logging the launch's lines. Errors: "STDIO transport requires a
// command", or the missing-working-folder text.
std::expected<StdioLaunch, std::string> stdio_launch(const McpConfig& config, EnvLookup lookup = nullptr);

}  // namespace qm::mcp
