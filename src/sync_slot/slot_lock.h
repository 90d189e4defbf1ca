#pragma once
// The one rule every holder of the engine slot follows, whether it syncs the snapshot or the
// blobs: the slot's mutex is held for the whole use, a holder that leaves by an exception
// poisons the slot, and each holder leaves the slot's open flag saying what it left.

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "src/state/handles.h"

namespace qm::sync {

inline constexpr const char* kPoisonedText = "sync engine poisoned";

// Holds the slot's mutex for its scope. A holder that leaves the scope by an exception marks the
// slot poisoned, so later holders take their poisoned branch instead of trusting an engine that
// was left half way through an operation. Every holder of the slot goes through this.
class SlotLock {
 public:
  explicit SlotLock(state::SyncEngineSlot& slot)
      : slot_(slot), lock_(slot.mu), exceptions_(std::uncaught_exceptions()) {}
  ~SlotLock() {
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
    slot_.open.store(!slot_.poisoned && slot_.engine != nullptr);
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

  // Lets the slot go for `f`'s run and takes it again afterwards (waiting for it), also when `f`
  // throws: a holder that waits on something outside the slot does not hold up the others.
  // What the slot holds may have changed meanwhile; the caller looks again.
  template <class F>
  decltype(auto) released(F&& f) {
    struct Retake {
      std::unique_lock<std::mutex>& lock;
      ~Retake() { lock.lock(); }
    } retake{lock_};
    lock_.unlock();
    return std::forward<F>(f)();
  }

  bool poisoned() const { return slot_.poisoned; }
  // The open engine; null when the slot is empty. Callers look at poisoned() first.
  SyncEngine* engine() const { return slot_.engine.get(); }
  std::shared_ptr<SyncEngine>& held() { return slot_.engine; }

 private:
  state::SyncEngineSlot& slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

}  // namespace qm::sync
