// The scheduler's link to the application's sync pass.
#include "src/sync_scheduler/start.h"

namespace qm::sync_scheduler {

// Until the application's sync pass is linked here, no engine is ever opened: every pass finds
// an empty slot and gives nothing, which is what the scheduler sees while sync is off.
PassFunctions app_pass_functions(const sync::SyncPaths&, std::shared_ptr<AppHandle>,
                                 std::shared_ptr<state::SyncEngineSlot>, std::shared_ptr<db::Pool>) {
  PassFunctions f;
  f.run_engine_ladder = [] {};
  f.run_pass = [](bool, const rt::CancellationToken&) { return PassReport::nothing(); };
  return f;
}

}  // namespace qm::sync_scheduler
