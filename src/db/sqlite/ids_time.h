#pragma once
// The id and time forms the database code writes: RFC 3339 UTC timestamps and UUID v7 ids
// from the platform layer, and name-based ids for seeded rows.

#include <string>
#include <string_view>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"

namespace qm::db {

using qm::now_rfc3339;

inline std::string new_uuid_v7() { return qm::uuid_v7(); }

// The id namespace of seeded records.
inline constexpr std::string_view kIdNamespace = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Version-5 UUID of the name's UTF-8 bytes under kIdNamespace, as lowercase hyphenated text:
// every device derives the same id for the same seeded record.
inline std::string deterministic_id(std::string_view name) { return qm::uuid_v5(kIdNamespace, name); }

}  // namespace qm::db
