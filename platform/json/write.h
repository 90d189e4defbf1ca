#pragma once
// Writing JSON text straight into one output string, for answers whose shape is fixed and
// large enough that building a tree first would cost more than the answer itself. What these
// write is byte for byte what nlohmann's dump() writes for the same values (no ASCII escaping
// of other characters).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qm::json {

// Appends `text` as a JSON string, quotes included. Returns false, with `out` unspecified,
// when `text` is not valid UTF-8 (which dump() refuses too).
bool append_string(std::string& out, std::string_view text);

// Appends the escape dump() writes for a byte a JSON string cannot hold as it is: a quote, a
// backslash or a control character below 0x20 ("\n", "\u001f"). Any other byte is not one.
void append_escape(std::string& out, unsigned char c);

// Appends an integer as dump() writes it.
void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// The text value.dump() gives (compact, members in the tree's order, no ASCII escaping),
// written without its byte-by-byte UTF-8 checks; floating-point numbers are still written by
// nlohmann. A string that is not UTF-8 throws what dump() throws (type_error 316).
//
// `spliced` writes a subtree that lives elsewhere without copying it into the tree first: where
// the tree holds placeholder(i), spliced[i] is written, as dump() would write the tree holding
// spliced[i] there.
std::string dump_fast(const nlohmann::ordered_json& value, std::span<const nlohmann::ordered_json* const> spliced = {});
nlohmann::ordered_json placeholder(std::size_t i);

// Appends what value.dump() gives for the sorted tree (compact, no ASCII escaping) to `out`,
// written the same way. False, with `out` unspecified, at the first string that is not UTF-8:
// the caller then writes it with dump()'s own handling of such text.
bool append_dump(std::string& out, const nlohmann::json& value);

}  // namespace qm::json
