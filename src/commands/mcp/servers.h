#pragma once
// MCP server commands: the server rows (list, get, create, update, toggle, enable-all, delete),
// the servers of a conversation, dropping a live connection, and listing a server's tools
// (saved, or tried before saving). Every reply that carries a row's `config` shows its
// environment and header values masked.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/mcp/config.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::mcp_servers {

struct ToolSummary {
  std::string name;
  std::optional<std::string> description;
};

std::vector<catalog::ToolRecord> list_mcp_servers(state::AppState& st);
catalog::ToolRecord get_mcp_server(state::AppState& st, const std::string& id);
catalog::ToolRecord toggle_mcp_server(state::AppState& st, const std::string& id);
std::vector<catalog::ToolRecord> set_all_tools_enabled(state::AppState& st, const std::string& tool_type, bool enabled);
void delete_mcp_server(state::AppState& st, const std::string& id);
catalog::ToolRecord create_mcp_server(state::AppState& st, const std::string& name,
                                      const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& description,
                                      std::optional<mcp::McpServerConfig> config);
// Refuses a row that is not an MCP server ("Not an MCP server: {id}").
catalog::ToolRecord update_mcp_server(state::AppState& st, const std::string& id, const std::string& name,
                                      const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& description,
                                      std::optional<mcp::McpServerConfig> config, std::optional<bool> is_enabled);
std::vector<catalog::ToolRecord> get_conversation_mcp_servers(state::AppState& st, const std::string& conversation_id);
void disconnect_mcp_server(state::AppState& st, const std::string& id);
std::vector<ToolSummary> list_mcp_server_tools(state::AppState& st, const std::string& id);
std::vector<ToolSummary> test_mcp_connection(state::AppState& st, const std::string& endpoint);
// With `id`, the stored server being edited: a masked environment or header value stands for
// that server's stored value.
std::vector<ToolSummary> test_mcp_stdio_connection(state::AppState& st, mcp::McpServerConfig config,
                                                   const std::optional<std::string>& id = std::nullopt);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler list_mcp_servers, get_mcp_server, toggle_mcp_server, set_all_tools_enabled, delete_mcp_server,
    create_mcp_server, update_mcp_server, get_conversation_mcp_servers, disconnect_mcp_server,
    list_mcp_server_tools, test_mcp_connection, test_mcp_stdio_connection;
}  // namespace ipc

}  // namespace qm::commands::mcp_servers
