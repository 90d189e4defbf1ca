#pragma once
// Small text helpers of the bridges: percent-decoding, cookies, JSON string quoting.

#include <string>
#include <string_view>

namespace qm::shell {

// Decodes %XX escapes; a malformed escape is kept as it stands. "+" stays "+".
std::string percent_decode(std::string_view text);
std::string to_lower(std::string_view text);
// The value of cookie `name` in a Cookie header, or "" when absent.
std::string cookie_value(std::string_view header, std::string_view name);
// `text` as a JSON string literal (the form an error value travels in).
std::string json_string(std::string_view text);

}  // namespace qm::shell
