#pragma once
// Base64 (standard alphabet with "=" padding, and the URL-safe alphabet without padding) and
// lower-case hex. Decoding is strict: only canonical text is accepted, so one byte string has
// exactly one accepted text (no white space, no missing or extra padding, no stray low bits).

#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace qm::crypto {

std::string base64_encode(ByteView bytes);
inline std::string base64_encode(std::string_view text) { return base64_encode(as_bytes(text)); }

// Errors: "Invalid symbol B, offset N.", "Invalid input length: N", "Invalid padding",
// "Invalid last symbol B, offset N." (B the byte's value in decimal, N its zero-based offset).
std::expected<Bytes, std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), never padded; decoding refuses "=" and non-canonical ends.
std::string base64url_encode(ByteView bytes);
inline std::string base64url_encode(std::string_view text) { return base64url_encode(as_bytes(text)); }
std::expected<Bytes, std::string> base64url_decode(std::string_view text);

std::string hex_encode(ByteView bytes);
inline std::string hex_encode(std::string_view text) { return hex_encode(as_bytes(text)); }
// Accepts upper- and lower-case digits; an odd length or another character is an error.
std::expected<Bytes, std::string> hex_decode(std::string_view text);

}  // namespace qm::crypto
