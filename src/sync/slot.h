#pragma once
// The one open sync engine of the process lives in the engine slot of AppState. This file holds
// the slot's rules: who opens, empties and reads it, the lazy opener of the scheduler and the
// commands, and the sync events. Every holder locks it through SlotLock.

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent-core/sync/error.h"
#include "agent-core/sync_crypto/keys.h"
#include "src/state/handles.h"
#include "src/state/managed.h"
#include "src/sync/paths.h"
#include "src/sync_slot/slot_lock.h"

namespace qm::sync {

inline constexpr std::string_view kPassLogTarget = "quillmere_desktop_lib::sync";
// What the skill reconciliation needs of the open engine: owned copies, valid after the lock.
struct BlobStoreContext {
  std::filesystem::path container_dir;
  sync_crypto::Key32 content_key{};
};

// Opens an engine on the paths, the container and the key state without the slot's lock, then
// stores it (dropping any engine that was there). The open error as it came; a poisoned slot
// drops the new engine and gives "sync engine poisoned".
SyncResult<void> open_sync_engine(const SyncPaths& paths, state::SyncEngineSlot& slot,
                                  const std::filesystem::path& container_dir,
                                  const sync_crypto::SyncCryptoState& key_state);

// Empties the slot; a poisoned slot stays as it is.
void clear_sync_engine(state::SyncEngineSlot& slot);

// `stop` (the stop of publishing, with its deletions) run while the slot is held, then the slot
// emptied when it succeeded, under the same hold: a pass that is running ends before the stop,
// or has landed its publication and waits out the settle after it, which the emptied slot then
// ends (either way its publication is what a deletion removes), and none starts in between
// that could publish the deleted snapshot again. An exception from `stop` is rethrown once the slot is
// released, and leaves it unpoisoned.
template <class Stop>
auto stop_and_clear_sync_engine(state::SyncEngineSlot& slot, Stop&& stop) -> decltype(stop());

// True when the slot holds an engine and is not poisoned, as its last holder left it: never waits
// for a pass that holds the slot.
bool sync_engine_active(state::SyncEngineSlot& slot);

// Opens an engine when sync is on, the container exists, none is open and a key state is ready;
// emits "sync-locked" when a group exists that this device holds no key for. Reports nothing:
// callers look at the slot afterwards. Blocking file work.
void ensure_sync_engine(const SyncPaths& paths, AppHandle& app, state::SyncEngineSlot& slot);

// A copy of the open engine's container folder and content key; none for a poisoned or empty
// slot or an engine without a key state.
std::optional<BlobStoreContext> get_blob_store_context(state::SyncEngineSlot& slot);

// Sends a named event with the payload null. A name with a character the shell refuses
// (anything but ASCII letters, digits, "-", "/", ":", "_") gives "invalid event name `...`" and
// sends nothing.
std::expected<void, std::string> emit_ui_event(const AppHandle& app, std::string_view event);
// The same with the text as a JSON string.
std::expected<void, std::string> emit_text_event(const AppHandle& app, std::string_view event,
                                                 std::string_view text);
// The same with a number.
std::expected<void, std::string> emit_number_event(const AppHandle& app, std::string_view event,
                                                   std::uint64_t value);

template <class Stop>
auto stop_and_clear_sync_engine(state::SyncEngineSlot& slot, Stop&& stop) -> decltype(stop()) {
  std::shared_ptr<SyncEngine> previous;  // let go after the lock
  std::exception_ptr failed;
  std::optional<decltype(stop())> stopped;
  {
    SlotLock lock(slot);
    try {
      stopped.emplace(stop());
      if (*stopped && !lock.poisoned()) previous = std::exchange(lock.held(), nullptr);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return std::move(*stopped);
}

}  // namespace qm::sync
