#pragma once
// The credential commands of MCP servers: the endpoint probe, the OAuth sign-in (start,
// completion, status), a bearer token typed in by the user, and forgetting a grant.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/db/catalog/records.h"
#include "src/state/app_state.h"

namespace qm::commands::mcp_oauth {

// How long the completion waits for the browser's redirect.
inline constexpr std::chrono::seconds kCallbackWait{300};

nlohmann::ordered_json probe_mcp_endpoint(state::AppState& st, const std::string& server_id);
nlohmann::ordered_json start_mcp_oauth(state::AppState& st, const std::string& server_id);
catalog::ToolRecord complete_mcp_oauth(state::AppState& st, const std::string& server_id);
nlohmann::ordered_json check_mcp_oauth_status(state::AppState& st, const std::string& server_id);
void set_mcp_bearer_token(state::AppState& st, const std::string& server_id, const std::string& token);
void revoke_mcp_oauth(state::AppState& st, const std::string& server_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler probe_mcp_endpoint, start_mcp_oauth, complete_mcp_oauth, check_mcp_oauth_status, set_mcp_bearer_token,
    revoke_mcp_oauth;
}  // namespace ipc

}  // namespace qm::commands::mcp_oauth
