#pragma once
// The catalog row of a stdio MCP server as the window stores it, for tests that hand the
// manager servers of their own.

#include <optional>
#include <string>

#include "src/mcp/config.h"
#include "src/mcp/manager.h"

namespace qm::mcp_test {

using mcp::McpConfig;
using mcp::McpTransport;
using mcp::StringMap;

// Row `id` named `name`, whose server is started with `command` (in `cwd` when given) and the
// configured variables `env`.
inline catalog::ToolRecord stdio_row(const std::string& id, const std::string& name, const std::string& command,
                                     StringMap env, std::optional<std::string> cwd = std::nullopt) {
  McpConfig c;
  c.transport = McpTransport::Stdio;
  c.command = command;
  c.cwd = std::move(cwd);
  c.env = std::move(env);
  catalog::ToolRecord r;
  r.id = id;
  r.name = name;
  r.type = "mcp";
  r.config = mcp::serialize_mcp_config(c);
  return r;
}

}  // namespace qm::mcp_test
