/*
 * Manages the engine in the slot and sends the sync events. ensure_sync_engine tests the settings,
 * the container, the slot and the key state in turn, and only then calls open_sync_engine, which
 * builds an engine unlocked and swaps it in under the lock. Events go through emit_checked, whose
 * payload must already be JSON text.
 */
#include "src/sync/slot.h"

#include <variant>

#include <nlohmann/json.hpp>

#include "agent-core/sync/engine.h"
#include "platform/log/log.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_hooks.h"
#include "src/sync/key_state.h"
#include "src/sync/settings.h"

namespace qm::sync {

namespace fs = std::filesystem;

namespace {

// The two-program sync tests' gate before each publication's rename (platform/shell/test_hooks.h),
// armed on a freshly opened engine when its variable is set. The engine's hook runs once; this
// one arms itself again for the next publication.
void arm_test_rename_gate(SyncEngine& engine) {
  auto path = shell::test_sync_rename_gate();
  if (!path) return;
  // The hook keeps a reference to the engine. Moving the owning pointer into the slot later does
  // not change the engine's address, so the reference stays good.
  engine.set_before_rename([&engine, path = std::move(*path)] {
    shell::wait_at_test_sync_rename_gate(path);
    arm_test_rename_gate(engine);
  });
}

}  // namespace

SyncResult<void> open_sync_engine(const SyncPaths& paths, state::SyncEngineSlot& slot, const fs::path& container_dir,
                                  const sync_crypto::SyncCryptoState& key_state) {
  auto opened = SyncEngine::open(paths.db_path, container_dir, paths.stage_dir, key_state);
  if (!opened) return std::unexpected(std::move(opened.error()));
  arm_test_rename_gate(**opened);
  std::shared_ptr<SyncEngine> fresh(std::move(*opened));
  std::shared_ptr<SyncEngine> previous;
  {
    SlotLock lock(slot);
    // On this return the lock is released first and the new engine is destroyed after it, because
    // fresh belongs to the outer scope.
    if (lock.poisoned()) return std::unexpected(SyncError::msg(kPoisonedText));
    previous = std::exchange(lock.held(), std::move(fresh));
  }
  // The replaced engine closes here, outside the lock.
  return {};
}

void clear_sync_engine(state::SyncEngineSlot& slot) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the slot is
  // unlocked before this reference to the engine is dropped.
  std::shared_ptr<SyncEngine> previous;
  SlotLock lock(slot);
  if (lock.poisoned()) return;
  previous = std::exchange(lock.held(), nullptr);
}

bool sync_engine_active(state::SyncEngineSlot& slot) { return slot.open.load(); }

void ensure_sync_engine(const SyncPaths& paths, AppHandle& app, state::SyncEngineSlot& slot) {
  const SyncSettings settings = load_sync_settings(paths.app_data_dir);
  if (!settings.enabled) return;
  auto container = resolve_icloud_container();
  if (!container) {
    log::info(kPassLogTarget, "Snapshot sync waiting for the iCloud container");
    return;
  }
  {
    // The lock covers only this look. It must be released before open_sync_engine, which locks the
    // same slot itself.
    SlotLock lock(slot);
    // A poisoned slot counts as empty here; the open below then reports it.
    if (!lock.poisoned() && lock.engine() != nullptr) return;
  }
  auto load = load_crypto_state(paths.app_data_dir, *container, settings);
  if (const auto* missing = std::get_if<KeyStateMissing>(&load)) {
    // Without an artifact there is no group to unlock, so the user is not told anything.
    if (!missing->artifact_present) return;
    if (auto sent = emit_ui_event(app, "sync-locked"); !sent)
      log::warn(kPassLogTarget, "Failed to emit sync-locked: {}", sent.error());
    return;
  }
  auto opened = open_sync_engine(paths, slot, *container, std::get<KeyStateReady>(load).state);
  if (opened) {
    log::info(kPassLogTarget, "Snapshot sync enabled ({})", "iCloud container");
  } else {
    log::warn(kPassLogTarget, "Snapshot sync disabled: {}", opened.error().message());
  }
}

std::optional<BlobStoreContext> get_blob_store_context(state::SyncEngineSlot& slot) {
  SlotLock lock(slot);
  if (lock.poisoned() || lock.engine() == nullptr) return std::nullopt;
  const auto& key = lock.engine()->crypto_state();
  if (!key) return std::nullopt;
  // The result is built while the lock is still held, so the caller can use it even after the
  // engine has been replaced or closed.
  return BlobStoreContext{lock.engine()->container_dir(), key->content_key};
}

namespace {

// Success means that the name was valid and the event was handed to the app, not that a listener
// received it.
std::expected<void, std::string> emit_checked(const AppHandle& app, std::string_view event, std::string payload) {
  if (!shell::is_valid_event_name(event)) return std::unexpected("invalid event name `" + std::string(event) + "`");
  app.emit(event, std::move(payload));
  return {};
}

}  // namespace

std::expected<void, std::string> emit_ui_event(const AppHandle& app, std::string_view event) {
  return emit_checked(app, event, "null");
}

std::expected<void, std::string> emit_text_event(const AppHandle& app, std::string_view event, std::string_view text) {
  // The replace handler turns invalid UTF-8 into the replacement character, where the default
  // handler would throw. Quotes and control characters are escaped by dump.
  return emit_checked(app, event,
                      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::expected<void, std::string> emit_number_event(const AppHandle& app, std::string_view event, std::uint64_t value) {
  return emit_checked(app, event, std::to_string(value));
}

}  // namespace qm::sync
