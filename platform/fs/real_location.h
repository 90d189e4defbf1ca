#pragma once
// Where a path really leads, in time linear in its length: the longest prefix that exists,
// with every link in it resolved, followed by the rest as written. The path is walked once,
// one component at a time from an open folder, so no prefix is looked up again from the root
// (resolving each prefix with realpath, as a walk up from the end does, costs the square of
// the number of components).

#include <filesystem>
#include <optional>

namespace qm::fsys {

// At most this many links are followed in one path (the kernel's own limit); a path that
// needs more is resolved as far as the last link that could be followed.
inline constexpr int kMaxLinksFollowed = 40;

// `path` absolute. "." and ".." of the written path are applied lexically first; ".." inside
// a link's target climbs from where the link really is. Nothing when `path` is relative or
// the root cannot be opened.
std::optional<std::filesystem::path> real_location(const std::filesystem::path& path);

}  // namespace qm::fsys
