#include "src/db/core/master_key_bridge.h"

namespace qm::db {

// Bridged until the core module's master-key services land.
void init_master_key() {}

}  // namespace qm::db
