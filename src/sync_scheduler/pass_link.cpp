// The scheduler's link to the application's sync pass.
#include "src/sync/pass.h"
#include "src/sync_scheduler/start.h"

namespace qm::sync_scheduler {

namespace {

PassReport to_report(const sync::SyncPassResult& result) {
  if (!result) return PassReport::failed(result.error().message(), result.error().full());
  if (!*result) return PassReport::nothing();
  return PassReport::of(**result);
}

}  // namespace

PassFunctions app_pass_functions(const sync::SyncPaths& paths, std::shared_ptr<AppHandle> app,
                                 std::shared_ptr<state::SyncEngineSlot> slot, std::shared_ptr<db::Pool> synced) {
  PassFunctions f;
  if (!app || !slot || !synced) {
    // Nothing to sync with (a set-up that has no pool): every pass finds nothing.
    f.run_engine_ladder = [] {};
    f.run_pass = [](bool, const rt::CancellationToken&) { return PassReport::nothing(); };
    return f;
  }
  f.run_engine_ladder = [paths, app, slot] { sync::run_engine_ladder(paths, app, slot); };
  f.run_pass = [app, slot, synced](bool publish_now, const rt::CancellationToken& token) {
    return to_report(sync::run_sync_pass(*app, slot, *synced, publish_now, token));
  };
  return f;
}

}  // namespace qm::sync_scheduler
