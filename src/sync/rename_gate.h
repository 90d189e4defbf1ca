#pragma once
// Test hook of the two-program sync tests, active only with its environment variable set; a
// normal start never sets it.
//   QUILLMERE_TEST_SYNC_RENAME_GATE=PATH   while a FIFO exists at PATH, every publication of
//                                          this program stops once its temporary artifact is
//                                          complete, right before its last look at the
//                                          container and its rename: it writes one line to
//                                          PATH, then waits until a writer has opened and
//                                          closed the FIFO PATH + ".go". Without a FIFO at
//                                          PATH the publication goes on at once.
// A test thus holds one device's publication in that window while another device publishes.

#include "agent-core/sync/engine.h"

namespace qm::sync {

// Arms the gate on a freshly opened engine when the variable is set; does nothing otherwise.
void arm_test_rename_gate(SyncEngine& engine);

}  // namespace qm::sync
