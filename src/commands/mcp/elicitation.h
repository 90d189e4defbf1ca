#pragma once
// The command that answers an MCP server's question to the user (resolve_mcp_elicitation).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/mcp/elicitation.h"

namespace qm::commands::mcp_elicitation {

// Maps the action to its outcome and delivers it: true when a waiting question took it.
// "accept" carries `content` (JSON null when absent); "decline" and "cancel" drop it. Throws
// CommandError for any other action; the question then stays open.
bool resolve_mcp_elicitation(qm::mcp::ElicitationBroker& broker, const std::string& request_id,
                             const std::string& action, std::optional<nlohmann::json> content);

namespace ipc {
nlohmann::ordered_json resolve_mcp_elicitation(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::mcp_elicitation
