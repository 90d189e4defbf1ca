#pragma once
// The MCP server manager: the one registry of live connections (at most one per server id),
// shared by every conversation and command, the slots the application fills at set-up, and
// the operations that connect, re-validate and drop servers.
//
// The registry stays true: a re-validation, a refresh or a connect writes back only while the
// map still holds the connection it started from (each connection carries a generation number).
// No lock is held while a server is contacted.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent-core/mcp/client.h"
#include "src/db/catalog/records.h"

namespace qm::mcp {

struct McpConfig;
struct OAuthMetadata;
struct TokenUpdate;

// One live connection. Copies share the session (`peer`); it ends with the last copy.
struct McpConnection {
  catalog::ToolRecord server;  // the row as it was when connected
  std::vector<McpTool> tools;
  std::vector<McpResource> resources;
  std::vector<McpResourceTemplate> resource_templates;
  McpCallLimits limits;
  McpClient peer;
  std::uint64_t generation = 0;  // which connect made it
};

struct ToolListUpdate {
  std::string server_id;
  std::string server_name;
  std::vector<McpTool> tools;
};
using ToolListListener = std::function<void(ToolListUpdate)>;

// The rows of the tools table as the manager reads and writes them (installed at set-up): the
// token refresh re-reads a server's row and stores its new grant through it.
class McpToolRowStore {
 public:
  virtual ~McpToolRowStore() = default;
  // The live row, or "Tool not found: {id}".
  virtual std::expected<catalog::ToolRecord, std::string> load_tool(const std::string& id) = 0;
  // In one transaction: changes `auth_token` as `token` says and replaces the configuration's
  // OAuth metadata; the row as stored afterwards.
  virtual std::expected<catalog::ToolRecord, std::string> persist(const std::string& id, const TokenUpdate& token,
                                                                  const OAuthMetadata& metadata) = 0;
};

class McpManager {
 public:
  struct Registry {
    std::shared_mutex mu;
    std::unordered_map<std::string, McpConnection> connections;
  };

  McpManager();
  ~McpManager();
  McpManager(const McpManager&) = delete;
  McpManager& operator=(const McpManager&) = delete;

  // ---- slots filled at set-up -------------------------------------------------------------
  void install_tool_row_store(std::shared_ptr<McpToolRowStore> store);
  std::shared_ptr<McpToolRowStore> tool_row_store() const;
  void set_tool_list_listener(std::shared_ptr<ToolListListener> listener);
  std::shared_ptr<ToolListListener> tool_list_listener() const;
  // The elicitation broker: every connection built after it is installed offers it to its
  // server (one built before keeps declining the server's questions).
  std::shared_mutex elicitation_mu;
  std::shared_ptr<McpElicitationHandler> elicitation_handler;

  // The lock that makes one server's token refreshes run one after another (made on first use,
  // kept as long as the manager).
  std::shared_ptr<std::mutex> refresh_lock(const std::string& server_id);

  // The folder every conversation's turn offers a server as its root.
  void set_server_root(const std::string& server_id, std::filesystem::path folder);
  std::optional<std::filesystem::path> server_root(const std::string& server_id) const;

  // ---- registry ---------------------------------------------------------------------------
  // A held connection is re-listed (its session is dropped when that fails); otherwise the
  // server is connected and registered.
  McpResult<McpConnection> ensure_connected(const catalog::ToolRecord& server, const CancellationToken& token);
  // Connects, lists and registers (replacing an entry of the same id).
  McpResult<McpConnection> connect_server(const catalog::ToolRecord& server, const CancellationToken& token);
  // Forgets the server's connection; its session ends once no caller holds a copy.
  void disconnect_server(const std::string& server_id);
  std::optional<McpConnection> connection(const std::string& server_id) const;
  std::size_t connection_count() const;
  // Drops every connection (exit).
  void disconnect_all();

  // Re-lists one server's tools after its tool-list change and tells the listener.
  static void refresh_server_tools(const std::shared_ptr<Registry>& registry, const std::string& server_id,
                                   const std::string& server_name, std::shared_ptr<ToolListListener> listener,
                                   const CancellationToken& token);

  // ---- throw-away connections (the test commands) ------------------------------------------
  McpResult<std::vector<McpTool>> test_http_connection(const std::string& endpoint, const CancellationToken& token);
  McpResult<std::vector<McpTool>> test_stdio_connection(const McpConfig& config, const CancellationToken& token);

  // How long one connect (handshake and listings) may take.
  static constexpr std::chrono::seconds kConnectTimeLimit{60};
  // A connection test waits at most this long for the handshake and for each listing: the user
  // is looking at a form, and a server that says nothing for so long is no usable server.
  static constexpr std::chrono::seconds kTestStepLimit{15};

 private:
  McpConnectionBuilder build_mcp_client(const catalog::ToolRecord& server);
  // A connect that refreshes an expiring OAuth token first, and refreshes once more and
  // retries once when the server rejects the stored token.
  McpResult<McpConnection> connect_with_token_refresh(const catalog::ToolRecord& server, const CancellationToken& token);
  // Stores `conn` unless the entry has moved on from `expected_generation` (0: insert always).
  bool store_if_current(const McpConnection& conn, std::uint64_t expected_generation, bool insert);

  std::shared_ptr<Registry> registry_;
  std::shared_ptr<std::mutex> roots_mu_;
  std::shared_ptr<std::map<std::string, std::filesystem::path>> roots_;
  mutable std::shared_mutex slots_mu_;
  std::shared_ptr<McpToolRowStore> row_store_;
  std::shared_ptr<ToolListListener> listener_;
  std::atomic<std::uint64_t> next_generation_{1};
  std::mutex refresh_locks_mu_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> refresh_locks_;
};

// True when an error's text (any link of its chain) says the server wants new credentials.
// "401" counts only as a number of its own, never inside a longer number or as the port after
// a host's ":".
bool looks_like_auth_error(std::string_view text);
// The text test over the error's chain; an HTTP 401 answer of the transport counts directly.
bool is_auth_error(const McpError& e);

}  // namespace qm::mcp
