#pragma once
// The last sync pass of a run, from the exit handler: it publishes this device's latest writes
// at once, and the exit waits for it at most 20 s.

#include <chrono>
#include <memory>

#include "src/state/handles.h"
#include "src/sync_scheduler/start.h"

namespace qm::sync_scheduler {

// How long the exit pass waits, after its limit, for the job it stopped to end (the engine's
// connection must be done before the database pools close).
inline constexpr std::chrono::seconds kExitJobGrace{5};

// Starts one job that waits for the engine slot, gives nothing for a poisoned or empty slot and
// otherwise runs the pass with `publish_now` true; blocks the calling thread until the job ends,
// at most `limit`. Logs one line by result (nothing when no engine ran). At the limit the job's
// token is cancelled (the pass stops at its waits and a merge in progress is interrupted, so
// it rolls back) and the call waits at most `grace` more for it to end; the job keeps the slot
// and the pass's handles alive in any case.
void run_exit_sync_pass(std::shared_ptr<state::SyncEngineSlot> slot, const PassFunctions& pass,
                        std::chrono::milliseconds limit = kExitPassLimit,
                        std::chrono::milliseconds grace = kExitJobGrace);

// Test fault hook: with QUILLMERE_TEST_SYNC_EXIT_HANG in the environment, the exit job holds
// the engine slot's lock as a hung engine cycle would, until the job is stopped.
bool exit_hang_hook_enabled();

}  // namespace qm::sync_scheduler
