#pragma once
// The MCP step of a chat turn: the conversation's MCP servers are connected at once through the
// manager, the interface hears which need sign-in and which are connected, their tool
// definitions are written, and the three MCP model tools are filled in from what connected.
// The permission gate's MCP hints and the reviewer's server list come from the same result. A
// server that fails never stops the turn.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/judgment/permission/vocabulary.h"
#include "agent-core/mcp/client.h"
#include "platform/events/emitter.h"
#include "platform/runtime/cancel.h"
#include "src/chat/turn/chunks.h"
#include "src/llm/agent_builder.h"
#include "src/state/app_state.h"

namespace qm::permission {
struct SharedMcpHints;
}

namespace qm::chat {

struct TurnMcpInputs {
  const state::AppState* state = nullptr;
  std::string conversation_id;
  std::vector<std::string> turn_tool_ids;
  std::optional<std::filesystem::path> working_folder;    // offered to the servers as their root
  std::optional<std::filesystem::path> tool_outputs_dir;  // where read blobs are saved
  std::filesystem::path tools_dir;                        // the definition files' folder
  EventSink emit;
  std::shared_ptr<permission::SharedMcpHints> hints;  // the gate's, replaced here
  rt::CancellationToken cancel;
};

struct TurnMcp {
  McpToolServers tool_servers;               // slash key and bare tool name -> server name
  std::vector<std::string> reviewer_names;   // sorted, each once: servers that offer tools
  std::vector<mcp::McpClient> peers;         // the connected servers, for a stopped turn
};

// The ids of the turn's tool list that may be MCP servers: every id but the built-in tools'.
std::vector<std::string> turn_mcp_server_ids(const std::vector<std::string>& turn_tool_ids);

// What the permission gate is told of one tool's declarations: read-only or destructive, each
// only when declared true; none for a tool that declares neither.
std::optional<permission::McpToolHints> tool_hints(const mcp::McpTool& tool, bool trusted);

// The "mcp-tool-progress" payload of one progress notification.
nlohmann::json progress_payload(const std::string& conversation_id, const std::string& server,
                                const std::string& tool, const nlohmann::json& params);

// Connects, announces and fills the MCP contexts of `config`. Never throws.
TurnMcp set_up_turn_mcp(const TurnMcpInputs& in, llm::AgentConfig& config);

// A stopped turn: every question a server still has open for the user is withdrawn.
void withdraw_turn_server_requests(const TurnMcp& mcp);

}  // namespace qm::chat
