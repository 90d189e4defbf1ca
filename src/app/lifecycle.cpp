/*
 * Turns focus changes into sync triggers and, at exit, ends shell sessions and MCP connections
 * before the last sync pass. Both callbacks find their shared state through the handle's managed
 * values. A missing scheduler is ignored, while a missing AppState throws before any cleanup
 * starts.
 */
#include "src/app/lifecycle.h"

#include <stdexcept>

#include "src/mcp/manager.h"
#include "src/services/logger.h"
#include "src/state/app_state.h"
#include "src/sync/paths.h"
#include "src/sync_scheduler/exit_pass.h"

namespace qm::app {

void on_window_focus(const AppHandle& app, std::string_view window_label, bool focused) {
  if (window_label != "main") return;
  auto scheduler = app.managed.try_get<state::SyncSchedulerHandle>();
  if (!scheduler) return;
  sync_scheduler::trigger_sync(*scheduler,
                               focused ? state::SyncTrigger::FocusGained : state::SyncTrigger::FocusLost);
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
  // A supplied pass replaces the built-in one entirely, so no sync paths are resolved for it.
  if (exit_sync) {
    exit_sync(app);
    return;
  }
  // The last sync pass publishes this device's latest writes; at most 20 s.
  auto paths = sync::resolve_sync_paths();
  // A const handle yields a pointer to const, hence the cast; if no shared_ptr owns the handle,
  // the lock gives null.
  auto handle = std::const_pointer_cast<AppHandle>(app.weak_from_this().lock());
  sync_scheduler::run_exit_sync_pass(
      st->sync_engine,
      sync_scheduler::app_pass_functions(paths ? *paths : sync::SyncPaths{}, handle, st->sync_engine, st->db.main));
}

}  // namespace qm::app
