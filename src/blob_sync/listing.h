#pragma once
// One listing of a collector's folder: each entry's name, its own type (a link is a link) and
// last-write time, read from the folder alone. The container's blob collector, the stale
// temporary-file sweep and the attachment collector decide by these and nothing else: they
// never read a file's content, follow a link or remove a folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/file_open.h"

namespace qm::blob_sync {

using SysTime = std::chrono::system_clock::time_point;

struct ListedEntry {
  std::string name;
  bool regular = false;  // a regular file itself, not a link to one
  SysTime modified{};
};

struct FolderListing {
  fsys::Fd dir;  // the listed folder, for removals relative to it
  std::filesystem::path path;
  std::vector<ListedEntry> entries;  // in the system's listing order; unreadable entries left out
};

// Lists `sub` below `root` (`root` is the trusted folder and may be reached through links; `sub`
// is entered without following one). The error is the system's when either cannot be opened.
std::expected<FolderListing, std::error_code> list_with_ages(const std::filesystem::path& root,
                                                             std::string_view sub);

// Whole seconds from `modified` to `now`; none when `modified` lies in the future.
std::optional<std::int64_t> age_seconds(SysTime now, SysTime modified);

// Removes the regular file `name` of the listing; the system's error on failure (a file that
// another device removed first gives "No such file or directory").
std::error_code remove_listed(const FolderListing& listing, const std::string& name);

bool is_utf8(std::string_view text);

// The calling thread's errno as an error code.
std::error_code last_os_error();

}  // namespace qm::blob_sync
