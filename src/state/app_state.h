#pragma once
// AppState: the shared handles the set-up hook builds once and registers as a managed value.
// Ten handles in this order: the two pools, running generations, MCP manager, pending OAuth
// flows, shell sessions, capabilities, sync engine slot, pending permissions, session grants.
// Members lock for themselves; the record never changes after registration.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/db/sqlite/init.h"
#include "src/state/generations.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/state/turn_records.h"

namespace qm::state {

// The synced database's pool first, the device-local one second.
using DbPools = db::DbPools;

struct AppState {
  DbPools db;
  std::shared_ptr<ActiveGenerations> active_generations;
  std::shared_ptr<McpManager> mcp_manager;
  std::shared_ptr<PendingOAuthFlows> pending_oauth_flows;
  std::shared_ptr<BashSessionManager> bash_sessions;
  std::shared_ptr<CapabilitiesCache> capabilities;
  std::shared_ptr<SyncEngineSlot> sync_engine;
  std::shared_ptr<PendingPermissions> pending_permissions;
  std::shared_ptr<SessionGrants> session_grants;
  // The process's ask-user broker (also a managed value of its own, for its command); null
  // where no broker was set up, and then a turn offers no ask_user tool.
  std::shared_ptr<AskUserBroker> ask_user_broker;
  // The turns' failures and the gate's reasons as the device-local database keeps them; null
  // without that database, and then they last while the program runs.
  std::shared_ptr<TurnRecords> turn_records;
};

// The guard every command that would start a generation or rewrite history calls first.
std::expected<void, std::string> ensure_no_active_generation(const AppState& state,
                                                             std::string_view conversation_id);

// Process-wide cells for code that runs outside any command.
// The first stored handle wins; later ones are dropped.
void store_app_handle(std::shared_ptr<AppHandle> handle);
std::shared_ptr<AppHandle> global_app_handle();

// Fixes the three permission-layer file paths under the app data folder; a cell already set
// keeps its first value.
void init_permission_file_paths(const std::filesystem::path& app_data_dir);
std::optional<std::filesystem::path> permission_grants_path();
std::optional<std::filesystem::path> bash_environment_path();
std::optional<std::filesystem::path> auto_review_decisions_path();

}  // namespace qm::state
