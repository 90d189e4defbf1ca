#pragma once
// The master-key services database initialisation and the re-encryption pass use.

namespace qm::db {

// Loads the master key from the OS key store, or mints and stores one.
void init_master_key();

}  // namespace qm::db
