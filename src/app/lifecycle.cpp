#include "src/app/lifecycle.h"

#include <stdexcept>

#include "src/mcp/manager.h"
#include "src/services/logger.h"
#include "src/state/app_state.h"

namespace qm::app {

void on_window_focus(const AppHandle& app, std::string_view window_label, bool focused) {
  if (window_label != "main") return;
  auto scheduler = app.managed.try_get<state::SyncSchedulerHandle>();
  if (!scheduler || !scheduler->send) return;
  scheduler->send(focused ? state::SyncTrigger::FocusGained : state::SyncTrigger::FocusLost);
}

void on_app_exit(const AppHandle& app, const ExitSyncPass& exit_sync) {
  log::info(log::kAppTarget, "Application exiting, cleaning up bash sessions");
  auto st = app.managed.try_get<state::AppState>();
  if (!st)
    throw std::logic_error(
        "state not managed for field `state` on command: "
        "quillmere_desktop_lib::commands::AppState");
  if (st->bash_sessions) st->bash_sessions->kill_all_sessions();
  // Every MCP server's child process group ends with its connection.
  if (st->mcp_manager) st->mcp_manager->disconnect_all();
  // The sync engine's exit pass (at most 20 s) runs here once that subsystem lands.
  if (exit_sync) exit_sync(app);
}

}  // namespace qm::app
