#pragma once
// The one timestamp form of stored records: RFC 3339 in UTC with the offset "+00:00" and as
// many fraction digits as the time needs (none, 3, 6 or 9), e.g. "2025-01-31T08:15:00.120+00:00".
// All such texts are the same length per precision and sort in time order.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string now_rfc3339();
std::string format_rfc3339(SysTime t);
// A fixed number of fraction digits (0 to 9, cut, not rounded) and either "Z" or "+00:00";
// for forms other than the stored one, such as log lines.
std::string format_rfc3339_fixed(SysTime t, int fraction_digits, bool z_suffix);
// Reads RFC 3339 with any offset ("Z", "z", "+hh:mm", "-hh:mm"), "T" or "t" or a space between
// date and time, and up to 9 fraction digits (more are cut). nullopt when it does not read.
std::optional<SysTime> parse_rfc3339(std::string_view text);

}  // namespace qm
