#include "src/sync/pass.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>

#include "agent-core/sync_crypto/formats.h"
#include "platform/log/log.h"
#include "platform/runtime/pool.h"
#include "src/blob_sync/before_sync.h"
#include "src/blob_sync/container_gc.h"
#include "src/db/conversations/fts.h"
#include "src/services/storage.h"
#include "src/skills/rescan.h"
#include "src/state/app_state.h"
#include "src/sync/key_state.h"
#include "src/sync/membership.h"
#include "src/sync/settings.h"
#include "src/sync/skill_blobs.h"
#include "src/sync/slot.h"
#include "src/sync_slot/artifact.h"

namespace qm::sync {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

std::atomic<bool>& pending_skill_files() {
  static std::atomic<bool> v{false};
  return v;
}

std::atomic<std::int64_t>& last_blob_gc_at() {
  static std::atomic<std::int64_t> v{0};
  return v;
}

bool claim_blob_gc(std::int64_t now) {
  std::int64_t last = last_blob_gc_at().load();
  std::int64_t since = 0;
  if (__builtin_sub_overflow(now, last, &since))
    since = last < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  if (since <= kBlobGcSpacingSecs) return false;
  return last_blob_gc_at().compare_exchange_strong(last, now);
}

SyncError make_sync_join_error(std::string_view what) {
  return SyncError::msg("sync task join failed: " + std::string(what));
}

bool is_content_key_rejected(const SyncError& e) { return e.is(sc::ErrorKind::Auth); }

namespace {

// Whether the artifact in the container carries another key slot than the one the key state
// held before the cycle. Without a slot of its own the state cannot tell, and the general rule
// (every Auth is a rejected key) stands; an artifact whose header cannot be read says nothing
// about a new key, so the failure is reported as damage.
bool artifact_key_replaced(const fs::path& container_dir, const std::optional<sc::KeySlot>& before) {
  return !before || artifact_sealed_for_other_slot(container_dir, *before);
}

// A caller that gives up stops the engine's SQLite work: a statement running then is
// interrupted at once, and one that starts later (after the decryption, say) stops at its first
// progress check. An interrupted merge rolls back.
class InterruptOnCancel {
 public:
  InterruptOnCancel(sqlite3* conn, const rt::CancellationToken& token)
      : conn_(conn), reg_(token.on_cancel([conn] { sqlite3_interrupt(conn); })) {
    sqlite3_progress_handler(conn_, 1000, &InterruptOnCancel::check,
                             const_cast<void*>(static_cast<const void*>(&token)));
  }
  ~InterruptOnCancel() { sqlite3_progress_handler(conn_, 0, nullptr, nullptr); }
  InterruptOnCancel(const InterruptOnCancel&) = delete;
  InterruptOnCancel& operator=(const InterruptOnCancel&) = delete;

 private:
  static int check(void* token) { return static_cast<const rt::CancellationToken*>(token)->is_cancelled() ? 1 : 0; }
  sqlite3* conn_;
  rt::CancellationToken::Registration reg_;
};

// The engine of a blocking job that holds the slot: its SQLite work watched by the caller's
// token, and the settle of its publications spent with the slot let go, so that another pass,
// a stop or a blob fetch is not held behind a sleep. The watch is off meanwhile, since another
// holder may use the connection: this caller's cancel must not interrupt that one's work. When
// the slot no longer holds this engine afterwards (stopped, replaced) or was poisoned, the
// publication ends as it landed: nothing more is written for a group that was left.
class LockedEngine {
 public:
  LockedEngine(SlotLock& lock, SyncEngine& engine, const rt::CancellationToken& token)
      : lock_(lock), engine_(engine), token_(token) {
    watch_.emplace(engine_.connection().raw(), token_);
  }
  LockedEngine(const LockedEngine&) = delete;
  LockedEngine& operator=(const LockedEngine&) = delete;

  SyncEngine::SettleRelease release() {
    return [this](const std::function<bool()>& settle) {
      watch_.reset();
      const bool waited = lock_.released(settle);
      if (lock_.poisoned() || lock_.engine() != &engine_) return false;
      watch_.emplace(engine_.connection().raw(), token_);
      return waited;
    };
  }

 private:
  SlotLock& lock_;
  SyncEngine& engine_;
  const rt::CancellationToken token_;
  std::optional<InterruptOnCancel> watch_;
};

std::optional<sc::KeySlot> slot_of(const SyncEngine& e) {
  return e.crypto_state() ? e.crypto_state()->slot : std::nullopt;
}

// Runs `job` on the blocking pool and waits for it under `token`. A job that throws, is
// dropped or is given up gives the join error.
template <class T, class F>
std::expected<T, SyncError> on_blocking_pool(F job, const rt::CancellationToken& token) {
  auto pending = rt::tool_executor().submit(std::move(job));
  try {
    auto v = pending.wait(token);
    if (v) return std::move(*v);
    if (v.error() == rt::WaitStatus::Closed) return std::unexpected(make_sync_join_error("the blocking pool is shut down"));
    pending.drop();  // not started yet: it never will; started: it sees the cancel and stops
    return std::unexpected(make_sync_join_error(token.timed_out() ? "time limit reached" : "cancelled"));
  } catch (const std::exception& e) {
    return std::unexpected(make_sync_join_error(e.what()));
  } catch (...) {
    return std::unexpected(make_sync_join_error("unknown failure"));
  }
}

std::optional<fs::path> app_data_dir() {
  auto dir = services::resolve_app_data_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

void save_engine_key_state(state::SyncEngineSlot& slot) {
  auto dir = app_data_dir();
  if (!dir) return;
  SlotLock lock(slot);
  if (lock.poisoned() || lock.engine() == nullptr || !lock.engine()->crypto_state()) return;
  (void)save_crypto_state(*dir, *lock.engine()->crypto_state());
}

std::optional<fs::path> engine_container(state::SyncEngineSlot& slot) {
  SlotLock lock(slot);
  if (lock.poisoned() || lock.engine() == nullptr) return std::nullopt;
  return lock.engine()->container_dir();
}

}  // namespace

CycleJobResult run_sync_cycle_locked(const std::shared_ptr<state::SyncEngineSlot>& slot, bool immediate,
                                     const rt::CancellationToken& token) {
  std::shared_ptr<SyncEngine> kept;  // the engine closes, if this is its last holder, after the lock
  SlotLock lock(*slot);
  if (lock.poisoned()) return {std::unexpected(SyncError::msg(kPoisonedText))};
  kept = lock.held();
  if (kept == nullptr) return {std::optional<SyncOutcome>()};
  // A caller that gave up while this job waited for the lock wants nothing more of it.
  if (token.is_cancelled()) return {std::unexpected(make_sync_join_error("cancelled"))};
  const auto before = slot_of(*kept);
  std::expected<SyncOutcome, SyncError> r;
  {
    LockedEngine engine(lock, *kept, token);
    r = kept->sync(immediate, token, engine.release());
  }
  if (r) return {std::optional<SyncOutcome>(std::move(*r))};
  CycleJobResult out{std::unexpected(std::move(r.error()))};
  if (is_content_key_rejected(out.value.error())) out.key_replaced = artifact_key_replaced(kept->container_dir(), before);
  return out;
}

std::expected<void, SyncError> republish_locked(const std::shared_ptr<state::SyncEngineSlot>& slot,
                                                const rt::CancellationToken& token) {
  std::shared_ptr<SyncEngine> kept;
  SlotLock lock(*slot);
  if (lock.poisoned() || lock.held() == nullptr) return {};
  kept = lock.held();
  if (token.is_cancelled()) return std::unexpected(make_sync_join_error("cancelled"));
  LockedEngine engine(lock, *kept, token);
  return kept->republish_snapshot(token, engine.release());
}

CycleJobResult force_publish_locked(const std::shared_ptr<state::SyncEngineSlot>& slot,
                                    const rt::CancellationToken& token) {
  std::shared_ptr<SyncEngine> kept;
  SlotLock lock(*slot);
  if (lock.poisoned()) return {std::unexpected(SyncError::msg(kPoisonedText))};
  kept = lock.held();
  if (kept == nullptr) return {std::optional<SyncOutcome>()};
  if (token.is_cancelled()) return {std::unexpected(make_sync_join_error("cancelled"))};
  const auto before = slot_of(*kept);
  std::expected<void, SyncError> r;
  {
    LockedEngine engine(lock, *kept, token);
    r = kept->force_publish_snapshot(token, engine.release());
  }
  if (r) return {std::optional<SyncOutcome>()};
  CycleJobResult out{std::unexpected(std::move(r.error()))};
  if (is_content_key_rejected(out.value.error())) out.key_replaced = artifact_key_replaced(kept->container_dir(), before);
  return out;
}

const SyncError& report_sync_failure(const SyncError& e, state::SyncEngineSlot& slot, AppHandle& app,
                                     bool key_replaced) {
  const std::string full = e.full();
  if (is_content_key_rejected(e) && key_replaced) {
    log::warn(kPassLogTarget, "Sync content key rejected by the cloud artifact: {}", full);
    auto dir = app_data_dir();
    if (!dir) return e;
    std::shared_ptr<SyncEngine> taken;
    {
      SlotLock lock(slot);
      if (!lock.poisoned()) taken = std::exchange(lock.held(), nullptr);
    }
    taken.reset();  // closed outside the lock
    set_needs_unlock_latch(*dir);
    if (auto sent = emit_ui_event(app, "sync-locked"); !sent)
      log::warn(kPassLogTarget, "Failed to emit sync-locked: {}", sent.error());
    return e;
  }
  log::error(kPassLogTarget, "Sync pass failed: {}", full);
  if (auto dir = app_data_dir()) record_sync_pass_error(*dir, full);
  if (auto sent = emit_text_event(app, "sync-error", full); !sent)
    log::warn(kPassLogTarget, "Failed to emit sync-error: {}", sent.error());
  return e;
}

void reconcile_skills_after_sync(AppHandle& app, state::SyncEngineSlot& slot) {
  auto st = app.managed.try_get<state::AppState>();
  if (!st) return;
  auto report = skills::rescan_skills(st->db, skill_blob_context(slot), skills::program_root_inputs());
  if (!report) {
    log::warn(kPassLogTarget, "Skill reconcile after sync failed: {}", report.error());
    return;
  }
  pending_skill_files().store(report->waiting > 0);
  if (report->waiting > 0) log::info(kPassLogTarget, "{} synced skill(s) waiting for their files", report->waiting);
  if (report->changed) {
    if (auto sent = emit_ui_event(app, "skills-changed"); !sent)
      log::warn(kPassLogTarget, "Failed to emit skills-changed: {}", sent.error());
  }
}

SyncPassResult run_sync_pass(AppHandle& app, const std::shared_ptr<state::SyncEngineSlot>& slot, db::Pool& synced,
                             bool publish_now, const rt::CancellationToken& token) {
  auto given_up = [&] { return make_sync_join_error(token.timed_out() ? "time limit reached" : "cancelled"); };

  // 1. Blobs first, so that the snapshot never names a blob the container lacks.
  blob_sync::upload_blobs_before_sync(app, *slot, synced);
  if (token.is_cancelled()) return std::unexpected(given_up());

  // 2. One engine cycle under the slot's lock on the blocking pool.
  auto job = on_blocking_pool<CycleJobResult>([slot, publish_now, token] {
    return run_sync_cycle_locked(slot, publish_now, token);
  }, token);
  if (!job) return std::unexpected(std::move(job.error()));
  if (!job->value) {
    // The cycle may end, interrupted, in the moment its caller gives up: the pass was given up,
    // and nothing is reported as a failure of its own.
    if (token.is_cancelled()) return std::unexpected(given_up());
    const SyncError& e = job->value.error();
    report_sync_failure(e, *slot, app, job->key_replaced);
    if (is_content_key_rejected(e) && job->key_replaced) return std::optional<SyncOutcome>();
    return std::unexpected(e);
  }
  if (!*job->value) return std::optional<SyncOutcome>();
  const SyncOutcome outcome = **job->value;
  if (token.is_cancelled()) return std::unexpected(given_up());

  // 3. The key state (refreshed by the cycle) and the last pass error.
  save_engine_key_state(*slot);
  if (auto dir = app_data_dir()) clear_sync_pass_error(*dir);

  // 4. After a merge: the full-text repair, then "sync-merged".
  if (outcome.rows_merged > 0) {
    log::info(kPassLogTarget, "Sync pulled {} rows", outcome.rows_merged);
    // The log the repair wrote is copied into the database after the announcement, not inside
    // the repair's commit before it.
    bool repaired = false;
    try {
      auto conn = synced.acquire();
      db::refresh_fts_index(*conn, outcome.merged_message_ids, db::RepairCheckpoint::Deferred);
      repaired = true;
    } catch (const std::exception& e) {
      log::warn(kPassLogTarget, "Incremental FTS sync failed: {}", e.what());
    }
    if (auto sent = emit_number_event(app, "sync-merged", outcome.rows_merged); !sent)
      log::warn(kPassLogTarget, "Failed to emit sync-merged event: {}", sent.error());
    if (repaired) {
      try {
        auto conn = synced.acquire();
        db::checkpoint_after_repair(*conn);
      } catch (const std::exception& e) {
        log::warn(kPassLogTarget, "Checkpoint after the FTS sync failed: {}", e.what());
      }
    }
  } else if (outcome.outcome == "flushed") {
    log::info(kPassLogTarget, "Sync flushed pending local writes");
  }
  if (token.is_cancelled()) return std::unexpected(given_up());

  // 5. The skill step.
  if (outcome.rows_merged > 0 || pending_skill_files().load()) reconcile_skills_after_sync(app, *slot);
  if (token.is_cancelled()) return std::unexpected(given_up());

  // 6. The container's blob collection, at most once a day per process.
  auto container = engine_container(*slot);
  if ((outcome.republished || outcome.rows_merged > 0) && container && claim_blob_gc(unix_now())) {
    if (auto removed = blob_sync::gc_container_blobs(synced, *container, kBlobGcMinAgeSecs); !removed)
      log::warn(kPassLogTarget, "Blob GC failed: {}", removed.error().full());
  }
  return std::optional<SyncOutcome>(outcome);
}

void await_terminal_publish(const std::shared_ptr<state::SyncEngineSlot>& slot, const rt::CancellationToken& token) {
  auto pending = rt::tool_executor().submit([slot, token] { return republish_locked(slot, token); });
  try {
    auto v = pending.wait(token);
    // A publication that ends as its caller gives up (its settle cut short) was given up too.
    if (v && token.is_cancelled())
      v = std::unexpected(token.timed_out() ? rt::WaitStatus::TimedOut : rt::WaitStatus::Cancelled);
    if (!v) {
      log::warn(kPassLogTarget, "Terminal sync publish task failed: {}", rt::to_string(v.error()));
    } else if (!*v) {
      log::warn(kPassLogTarget, "Terminal sync publish failed: {}", v->error().full());
    }
  } catch (const std::exception& e) {
    log::warn(kPassLogTarget, "Terminal sync publish task failed: {}", e.what());
  }
}

void run_engine_ladder(const SyncPaths& paths, const std::shared_ptr<AppHandle>& app,
                       const std::shared_ptr<state::SyncEngineSlot>& slot) {
  auto pending = rt::tool_executor().submit([paths, app, slot] { ensure_sync_engine(paths, *app, *slot); });
  try {
    auto v = pending.wait();
    if (!v) log::warn(kPassLogTarget, "Sync engine ladder failed: {}", rt::to_string(v.error()));
  } catch (const std::exception& e) {
    log::warn(kPassLogTarget, "Sync engine ladder failed: {}", e.what());
  }
}

std::expected<void, SyncError> force_publish_local_state(AppHandle& app,
                                                         const std::shared_ptr<state::SyncEngineSlot>& slot,
                                                         db::Pool& synced, const rt::CancellationToken& token) {
  auto given_up = [&] { return make_sync_join_error(token.timed_out() ? "time limit reached" : "cancelled"); };
  blob_sync::upload_blobs_before_sync(app, *slot, synced);
  if (token.is_cancelled()) return std::unexpected(given_up());
  auto job = on_blocking_pool<CycleJobResult>([slot, token] { return force_publish_locked(slot, token); }, token);
  if (!job) return std::unexpected(std::move(job.error()));
  // As for a pass: a publication interrupted as its caller gave up is no failure of its own.
  if (token.is_cancelled()) return std::unexpected(given_up());
  if (!job->value) {
    report_sync_failure(job->value.error(), *slot, app, job->key_replaced);
    return std::unexpected(job->value.error());
  }
  save_engine_key_state(*slot);
  log::info(kPassLogTarget, "Sync force-published the local state");
  return {};
}

}  // namespace qm::sync
