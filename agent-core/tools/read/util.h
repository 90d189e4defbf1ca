#pragma once
// Small text helpers the read branches share: UTF-8 checks and lossy decoding, byte sizes,
// line splitting, and the base64 data line that carries an image to the model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/lines.h"
#include "platform/text/utf8_lossy.h"

namespace qm::agent::read {

// Each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The largest character boundary not above `max_bytes`.
std::size_t utf8_floor(std::string_view text, std::size_t max_bytes);

// "{n} B", "{x.y} KB" or "{x.y} MB".
std::string format_size(std::uint64_t bytes);

using qm::text::split_lines;

// True when a NUL byte stands within the first `window` bytes.
bool has_nul_within(std::string_view bytes, std::size_t window);

// "data:{mime};base64,{data}".
std::string data_line(std::string_view mime, std::string_view bytes);

// The Unicode White_Space characters at both ends (or only at the end) removed.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);

// The model-facing debug form of an optional value: None, Some(20), Some("text"); a text is
// quoted as log lines quote it.
std::string debug_opt(const std::optional<std::string>& v);
std::string debug_str(std::string_view v);

}  // namespace qm::agent::read
