#pragma once
// Closing a figure that is still being streamed: everything up to the last complete construct is
// kept, an unfinished tag, comment or reference is dropped, and every element still open is
// closed. A light scanner of its own, not the XML reader.

#include <optional>
#include <string>
#include <string_view>

namespace qm::svg {

// Nothing when no complete svg start tag was seen.
std::optional<std::string> repair_streaming_svg(std::string_view source);

}  // namespace qm::svg
