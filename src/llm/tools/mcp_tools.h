#pragma once
// The three model tools over a turn's MCP servers: `mcp_schema` (the catalogue of the
// connected servers in its description, one tool's definition file per call), `mcp_tool_use`
// (one tools/call with the server's limits, progress and the argument screen) and
// `mcp_resource_read` (one resources/read, blobs saved into the turn's tool-output folder).
// The turn fills the three contexts; every server answer is bounded before the model reads it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/agent/tool.h"
#include "agent-core/mcp/call.h"
#include "agent-core/mcp/path_checks.h"
#include "agent-core/mcp/results.h"

namespace qm::llm {

struct AgentConfig;

// One connected server as a call reaches it; copies address the same live connection.
struct McpServerTarget {
  mcp::McpClient peer;
  std::string server_name;
  mcp::McpCallLimits limits;
};

// ---- mcp_schema -------------------------------------------------------------------------------

struct McpCatalogueEntry {
  std::string name;
  std::vector<std::pair<std::string, std::string>> tools;               // name, description
  std::vector<std::pair<std::string, std::string>> resources;           // uri, name
  std::vector<std::pair<std::string, std::string>> resource_templates;  // uri template, name
};

struct McpSchemaContext {
  std::vector<McpCatalogueEntry> catalogue;
  std::string tools_dir;
  std::vector<std::string> auth_required_servers;
  std::vector<std::string> unreachable_servers;
  // The file the definition of (server, tool) was written to, by the writer's own name mapping;
  // a server name that maps to no folder of its own never leaves the definitions folder.
  std::function<std::filesystem::path(std::string_view server, std::string_view tool)> definition_path;
};

inline constexpr std::size_t kSchemaTextLimit = 8000;
inline constexpr std::size_t kCatalogueServerLimit = 30;
inline constexpr std::size_t kCatalogueToolLimit = 60;
inline constexpr std::size_t kCatalogueResourceLimit = 30;

std::string build_mcp_schema_description(const McpSchemaContext& context);
// The definition file's text for the model, or the McpSchemaError / argument parser text.
std::expected<std::string, std::string> run_mcp_schema(const McpSchemaContext& context, const agent::Json& args);
// "Hints (server-declared, unverified): ..." for a parsed definition, or none.
std::optional<std::string> format_annotation_hints(const mcp::Json& definition);

// ---- mcp_tool_use -----------------------------------------------------------------------------

struct McpToolRoutes {
  mutable std::shared_mutex mu;
  std::map<std::string, McpServerTarget> routes;  // server "/" tool
};

struct McpToolUseContext {
  std::shared_ptr<const McpToolRoutes> routes;
  std::function<void(const std::string& server)> on_auth_required;  // may be empty
  mcp::McpProgressCallback on_progress;                               // may be empty
  // Whether a failed call means the server refused the stored credentials (the manager's test).
  std::function<bool(const mcp::McpError&)> is_auth_error;
  mcp::McpPathPolicy path_policy;
};

inline constexpr std::string_view kMcpToolUseDescription =
    "Call an MCP tool by server and name. Always read the schema with mcp_schema first to understand the required "
    "parameters.";

// The refusal text for a call's arguments (path policy, then the shell-text screen), or none.
std::optional<std::string> check_dangerous_arguments(std::string_view tool, const mcp::Json& arguments,
                                                     const mcp::McpPathPolicy& policy);
std::expected<std::string, std::string> run_mcp_tool_use(const McpToolUseContext& context, const agent::Json& args,
                                                         const rt::CancellationToken& cancel);

// ---- mcp_resource_read ------------------------------------------------------------------------

struct McpResourceContext {
  std::shared_ptr<const std::map<std::string, McpServerTarget>> servers;
  std::optional<mcp::ResourceBlobStore> blob_store;
  mcp::McpPathPolicy path_policy;
};

inline constexpr std::string_view kMcpResourceReadDescription =
    "Read an MCP resource by server name and URI. Resources (and URI templates to fill in) are listed per server in "
    "the mcp_schema catalog.";

std::expected<std::string, std::string> run_mcp_resource_read(const McpResourceContext& context,
                                                              const agent::Json& args,
                                                              const rt::CancellationToken& cancel);

// ---- registration -----------------------------------------------------------------------------

agent::ToolHandle build_mcp_schema_tool(const AgentConfig& config);
agent::ToolHandle build_mcp_tool_use_tool(const AgentConfig& config);
agent::ToolHandle build_mcp_resource_read_tool(const AgentConfig& config);

}  // namespace qm::llm
