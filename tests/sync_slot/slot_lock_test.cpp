// The engine slot's lock: a holder that leaves by an exception poisons the slot.
#include <gtest/gtest.h>

#include <stdexcept>

#include "src/sync_slot/slot_lock.h"

namespace qm::sync {
namespace {

TEST(SyncSlot, HolderThatThrowsPoisonsTheSlot) {
  state::SyncEngineSlot slot;
  { SlotLock lock(slot); }
  EXPECT_FALSE(slot.poisoned);
  try {
    SlotLock lock(slot);
    throw std::runtime_error("engine blew up");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.poisoned);
  // The mutex itself was released: the next holder gets in and sees the mark.
  SlotLock again(slot);
  EXPECT_TRUE(again.poisoned());
}

}  // namespace
}  // namespace qm::sync
