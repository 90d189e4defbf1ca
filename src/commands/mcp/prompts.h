#pragma once
// The MCP prompt commands: the prompts of the chosen servers, grouped by server
// (list_mcp_prompts), and one prompt filled in with its arguments as one text
// (get_mcp_prompt). Both connect a server on demand through the manager, which keeps it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/mcp/client.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::mcp_prompts {

struct PromptArgumentSummary {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  bool required = false;
};

struct PromptSummary {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<PromptArgumentSummary> arguments;
};

struct ServerPrompts {
  std::string server_id;
  std::string server_name;
  std::vector<PromptSummary> prompts;
};

// Every page of prompts/list within the listing limits; an early stop keeps what was gathered.
mcp::McpResult<std::vector<PromptSummary>> list_server_prompts(const mcp::McpClient& client,
                                                               const std::string& server_name,
                                                               const mcp::CancellationToken& token);

std::vector<ServerPrompts> list_mcp_prompts(state::AppState& st, const std::vector<std::string>& server_ids);
// Throws with "Blocked: ..." for an argument naming a protected path.
std::string get_mcp_prompt(state::AppState& st, const std::string& server_id, const std::string& name,
                           const std::map<std::string, std::string>& arguments);

nlohmann::ordered_json to_json(const std::vector<ServerPrompts>& servers);

namespace ipc {
nlohmann::ordered_json list_mcp_prompts(commands::Call& call);
nlohmann::ordered_json get_mcp_prompt(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::mcp_prompts
