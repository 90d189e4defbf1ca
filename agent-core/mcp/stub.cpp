// Placeholder bodies until the transports land; every call fails cleanly.
#include "agent-core/mcp/client.h"

namespace qm::mcp {

// Held through s_, which may be null, so the accessors below test it before reading.
struct McpClient::State {
  McpServerInfo info;
  std::string label;
};

namespace {
// server_info() and label() return references, so the values they give for a client without state
// need static lifetime; a temporary would dangle once the call returned.
const McpServerInfo kNoInfo{};
const std::string kNoLabel;
McpError closed() { return McpError::make("Transport closed", McpError::Kind::Closed); }
}  // namespace

const McpServerInfo& McpClient::server_info() const { return s_ ? s_->info : kNoInfo; }
const std::string& McpClient::label() const { return s_ ? s_->label : kNoLabel; }
void McpClient::close() {}
// Agrees with the rest of the client: close_reason() gives a reason on each call, and request()
// and notify() refuse with that same closed() error, so a caller that tests this first sees no
// contradiction.
bool McpClient::is_closed() const { return true; }
std::optional<McpError> McpClient::close_reason() const { return closed(); }
McpResult<Json> McpClient::request(const std::string&, Json, const RequestOptions&,
                                   const CancellationToken&) const {
  return std::unexpected(closed());
}
McpResult<void> McpClient::notify(const std::string&, Json) const { return std::unexpected(closed()); }

McpResult<McpClient> connect_stdio(McpConnectionBuilder, const StdioLaunch&, bool,
                                   const CancellationToken&) {
  return std::unexpected(McpError::make("Failed to establish MCP connection via STDIO"));
}
McpResult<McpClient> connect_http(McpConnectionBuilder, const HttpEndpoint&, bool,
                                  const CancellationToken&) {
  return std::unexpected(McpError::make("Failed to connect to MCP server via HTTP"));
}
McpResult<std::vector<McpTool>> list_server_tools(const McpClient&, std::string_view,
                                                  const CancellationToken&) {
  // The refusal request() gives, wrapped with what was being attempted; the variant with limits
  // answers alike.
  return std::unexpected(closed().wrap("Failed to list tools from MCP server"));
}
McpResult<std::vector<McpTool>> list_server_tools_with_timeout(const McpClient&, std::string_view,
                                                               const McpCallLimits&,
                                                               const CancellationToken&) {
  return std::unexpected(closed().wrap("Failed to list tools from MCP server"));
}
// Paired with the listing below, which has no error in its return type: a caller that asks anyway
// gets an empty listing, not a failure.
bool server_supports_resources(const McpClient&) { return false; }
McpResourceListing list_server_resources(const McpClient&, std::string_view,
                                         const CancellationToken&) {
  return {};
}

}  // namespace qm::mcp
