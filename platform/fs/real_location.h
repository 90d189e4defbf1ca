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

// The place the kernel reaches when it opens `path`, for judging the path by where it leads.
// Unlike real_location, nothing is applied lexically before the walk: a written ".." climbs
// from the folder actually reached, so "/proc/self/cwd/../x" climbs from the process's
// folder, not from /proc/self. A relative path is walked from the process's current folder.
// The part that does not exist yet is kept as written, its "." and ".." applied lexically.
//
// The per-process links of /proc (cwd, root, exe, fd/N, map_files/...) are followed when the
// process shares this process's mount namespace. A process in another namespace (a sandboxed
// child, a container) gives them texts of its own file system, which name a different file
// here; the walk stops at such a link and reports it as `foreign_view`.
struct ReachedLocation {
  // None when the walk could not start (no current folder, no root) or `foreign_view` is set.
  std::optional<std::filesystem::path> path;
  // The /proc link through which the path enters another mount namespace ("/proc/4242/root").
  std::optional<std::filesystem::path> foreign_view;
};
ReachedLocation reached_location(const std::filesystem::path& path);

}  // namespace qm::fsys
