#pragma once
// Keeps paths that come from stored rows (storage paths, content hashes, skill and server
// names, conversation ids) inside the folder they belong to. A stored value is joined only
// when it is made of plain relative components (no "..", no root, no drive prefix, no NUL),
// or, where allowed, when it is an absolute path that lies inside the folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::services {

// `base` joined with the relative `stored`; an error text when `stored` is empty, absolute,
// carries a drive or root prefix, a NUL byte, or a ".." component ("/" and "\" both count
// as separators for that check).
std::expected<std::filesystem::path, std::string> join_inside(const std::filesystem::path& base,
                                                              std::string_view stored);

// As join_inside, but an absolute `stored` is accepted too when, taken lexically, it lies
// inside `base` (and has no ".." component).
std::expected<std::filesystem::path, std::string> resolve_inside(
    const std::filesystem::path& base, std::string_view stored);

// One plain file-name component: not empty, not "." or "..", no "/" or "\", no NUL, no
// drive prefix.
bool is_plain_component(std::string_view name);

// Exactly 64 lower-case hexadecimal characters.
bool is_content_hash(std::string_view text);

}  // namespace qm::services
