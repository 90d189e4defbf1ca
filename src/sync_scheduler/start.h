#pragma once
// The scheduler on the runtime: its task under the application's token, the trigger channel
// behind the managed SyncSchedulerHandle, and the monotonic clock.

#include <functional>
#include <memory>

#include "platform/runtime/cancel.h"
#include "src/db/sqlite/db.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/sync/paths.h"
#include "src/sync_scheduler/scheduler.h"

namespace qm::sync_scheduler {

// The two operations of the sync pass that the scheduler and the exit pass call. `run_pass`
// stops at the token's cancellation or deadline (its waits see it, and a merge in progress is
// interrupted), so that a pass given up at its limit leaves the engine slot free.
struct PassFunctions {
  std::function<void()> run_engine_ladder;
  std::function<PassReport(bool publish_now, const rt::CancellationToken& token)> run_pass;
};

// The sync pass of the application for these values. The functions hold the handles, so a
// pass that outlives its caller's wait still has them.
PassFunctions app_pass_functions(const sync::SyncPaths& paths, std::shared_ptr<AppHandle> app,
                                 std::shared_ptr<state::SyncEngineSlot> slot, std::shared_ptr<db::Pool> synced);

// Runs `pass.run_pass` as a job of the application with a child token that expires at
// `limit` (none: no limit), and waits for it until then. At the limit the job's token is
// cancelled, the wait ends with PassReport::limit_reached(), and the job ends on its own
// shortly after; it keeps what it uses alive until then.
PassReport run_pass_job(const PassFunctions& pass, bool publish_now, std::optional<Instant> limit,
                        const rt::CancellationToken& parent);

// Creates the trigger channel, starts run_sync_scheduler as a job of the application's group
// and gives the sending end. Dropping the handle closes the channel, which ends the loop; so
// does the application token. Cannot fail.
std::shared_ptr<state::SyncSchedulerHandle> start_sync_scheduler(const sync::SyncPaths& paths,
                                                                 std::shared_ptr<AppHandle> app,
                                                                 std::shared_ptr<state::SyncEngineSlot> slot,
                                                                 std::shared_ptr<db::Pool> synced);
// The same with the pass given (tests, and the set-up before the sync pass is wired).
std::shared_ptr<state::SyncSchedulerHandle> start_sync_scheduler_with(std::shared_ptr<state::SyncEngineSlot> slot,
                                                                      PassFunctions pass);

}  // namespace qm::sync_scheduler
