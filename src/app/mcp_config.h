#pragma once
// Reading an MCP server's connection settings from its tool row. A broken configuration is
// logged (without its text, which may hold secrets) and treated as absent, the same way for
// every caller.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"

namespace qm::app {

// The MCP server configuration as stored in the row's `config` column. The MCP manager reads
// its members from `raw`; the chat stream needs only `trust_annotations`.
struct McpConfig {
  static constexpr std::string_view json_name = "McpConfig";
  std::optional<bool> trust_annotations;
  nlohmann::json raw;  // the whole object as stored
};

// The row's configuration, or none (no configuration, or one that does not read as an
// McpConfig: then one error line names the tool and its id).
std::optional<McpConfig> parse_mcp_config(const qm::catalog::ToolRecord& tool);

}  // namespace qm::app
