#pragma once
// One sync pass: blob upload, one engine cycle on the blocking pool under the slot's lock, and
// the device-side bookkeeping that follows (key state, last pass error, full-text repair,
// "sync-merged", the skill step, the container's blob collection), with the failure report
// that ends in "sync-error" or, for a rejected content key, in the latch and "sync-locked".
//
// Every pass of the program goes through run_sync_pass: the scheduler's and the exit pass, and
// those the sync commands start. A pass works on whatever engine the slot holds and does
// nothing visible when it is empty.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/sync/engine.h"
#include "platform/runtime/cancel.h"
#include "src/db/sqlite/db.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/sync/paths.h"

namespace qm::sync {

// A SyncOutcome, nothing (no engine open, or the content key was rejected and that has been
// reported), or the error with its chain (message() the plain form, full() the alternate).
using SyncPassResult = std::expected<std::optional<SyncOutcome>, SyncError>;

// `token` lets the caller give up (the 20 s of a Terminal or exit pass): the pass checks it
// between steps and in its waits (the settle after a publication among them), and a cancel
// interrupts the engine's SQLite work, so a merge in progress rolls back. A pass given up that
// way ends with "sync task join failed: cancelled" ("... time limit reached" past a deadline)
// and runs none of its later steps. So do the terminal and the forced publications below.
SyncPassResult run_sync_pass(AppHandle& app, const std::shared_ptr<state::SyncEngineSlot>& slot, db::Pool& synced,
                             bool publish_now, const rt::CancellationToken& token);

// ensure_sync_engine on the blocking pool (the scheduler's lazy open before each pass).
void run_engine_ladder(const SyncPaths& paths, const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<state::SyncEngineSlot>& slot);

// Republishes the local state once more on the blocking pool; failures end in the log.
void await_terminal_publish(const std::shared_ptr<state::SyncEngineSlot>& slot,
                            const rt::CancellationToken& token = rt::CancellationToken());

// The first half of force_sync_publish: blob upload, then a publication under a new sync
// version, then the key state saved. Its failures are reported as a pass's are; given up, it
// ends as a pass does, reporting nothing.
std::expected<void, SyncError> force_publish_local_state(AppHandle& app,
                                                         const std::shared_ptr<state::SyncEngineSlot>& slot,
                                                         db::Pool& synced, const rt::CancellationToken& token);

// Whether the content key was refused: an Auth error, itself or under context layers.
bool is_content_key_rejected(const SyncError& e);

// Logs, records and emits a failed pass. `key_replaced` says whether the artifact's key slot
// differs from the one the key state held before the cycle: an Auth failure under the same slot
// is a damaged artifact, reported as any failure (engine and key state stay, so the next good
// publication heals it); only under another slot is it a rejected key (engine dropped, latch
// set, "sync-locked"). Gives the error back.
const SyncError& report_sync_failure(const SyncError& e, state::SyncEngineSlot& slot, AppHandle& app,
                                     bool key_replaced = true);

// "sync task join failed: {what}"
SyncError make_sync_join_error(std::string_view what);

// The skill step after a merge: rescans the skill folders with the blob store context, sets
// PENDING_SKILL_FILES, logs and emits "skills-changed" for itself.
void reconcile_skills_after_sync(AppHandle& app, state::SyncEngineSlot& slot);

// The pass's two process-wide values.
std::atomic<bool>& pending_skill_files();
std::atomic<std::int64_t>& last_blob_gc_at();
inline constexpr std::int64_t kBlobGcSpacingSecs = 86400;
inline constexpr std::int64_t kBlobGcMinAgeSecs = 1209600;
// The collection gate's clock test and claim: true when more than a day has passed since the
// last collection and this caller won the compare-and-swap to `now`.
bool claim_blob_gc(std::int64_t now);

// The blocking jobs, each under the slot's lock for its whole run but the settle after a
// publication, which lets the slot go (and ends the job's publications when the slot no
// longer holds the engine after it). A cycle job's result carries whether an Auth failure came
// with another key slot in the artifact.
struct CycleJobResult {
  std::expected<std::optional<SyncOutcome>, SyncError> value;
  bool key_replaced = true;
};
CycleJobResult run_sync_cycle_locked(const std::shared_ptr<state::SyncEngineSlot>& slot, bool immediate,
                                     const rt::CancellationToken& token);
std::expected<void, SyncError> republish_locked(const std::shared_ptr<state::SyncEngineSlot>& slot,
                                                const rt::CancellationToken& token = rt::CancellationToken());
CycleJobResult force_publish_locked(const std::shared_ptr<state::SyncEngineSlot>& slot,
                                    const rt::CancellationToken& token);

}  // namespace qm::sync
