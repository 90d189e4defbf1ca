#pragma once
// Name-based ids of seeded rows. Run-time ids and timestamps come straight from the platform
// layer (qm::uuid_v7, qm::now_rfc3339); only the seeding namespace is the database's own.

#include <string>
#include <string_view>

#include "platform/ids/uuid.h"

namespace qm::db {

// The id namespace of seeded records.
inline constexpr std::string_view kIdNamespace = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Version-5 UUID of the name's UTF-8 bytes under kIdNamespace, as lowercase hyphenated text:
// every device derives the same id for the same seeded record.
inline std::string deterministic_id(std::string_view name) { return qm::uuid_v5(kIdNamespace, name); }

}  // namespace qm::db
