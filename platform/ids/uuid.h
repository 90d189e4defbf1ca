#pragma once
// Record ids: UUID version 7 for rows made at run time (time-ordered, so ids sort by creation)
// and version 5 for seeded rows (the same name always gives the same id). Text form is
// lower-case and hyphenated: "0190b8a2-7c3e-7d4f-8a1b-2c3d4e5f6a7b".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using UuidBytes = std::array<std::uint8_t, 16>;

// A new version 7 id. Within one process each id is greater than the one before, also when
// several are made in the same millisecond or the clock steps back.
std::string uuid_v7();
// The version 5 id of `name` under `namespace_uuid` (a UUID in text form). Throws
// std::invalid_argument when the namespace is not a UUID text.
std::string uuid_v5(std::string_view namespace_uuid, std::string_view name);

// Reads the hyphenated form (either case) or the 32-digit form without hyphens.
std::optional<UuidBytes> parse_uuid(std::string_view text);
// Reads a UUID in any of its text forms: the two above, the hyphenated form in braces, or it
// behind "urn:uuid:"; hex digits of either case. For ids that come from outside, where the
// caller reports why a text was refused: on failure `why` (when given) gets the reason, with
// 1-based character positions in `text`.
std::optional<UuidBytes> parse_uuid_text(std::string_view text, std::string* why);
std::string format_uuid(const UuidBytes& bytes);

}  // namespace qm
