#pragma once
// PATH search, the one home for it: a PATH value read into folders, and a file looked up by
// name over a list of folders. Callers differ in which entries they trust (an empty entry is
// the current folder to a shell, but a lookup that must not depend on the working folder drops
// it and every relative entry) and in the folders they add; those choices stay explicit here.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::proc {

// How the entries of a PATH value are taken.
enum class PathEntries {
  EmptyIsCurrent,  // an empty entry means "." and relative entries are kept, as a shell does
  SkipEmpty,       // empty entries are dropped, relative entries are kept
  AbsoluteOnly,    // empty and relative entries are dropped: the result is the same from any cwd
};

// The folders of a colon-separated PATH value, in order.
std::vector<std::filesystem::path> split_search_path(std::string_view value, PathEntries entries);

// What a candidate must be to count as found. Both follow symbolic links.
enum class FileNeed {
  Executable,   // a regular file this process may execute
  RegularFile,  // any regular file (it is run through something else, or its mode is not ours)
};

// The first folder/name that is such a file, folder by folder and, within a folder, name by name.
std::optional<std::filesystem::path> find_in_folders(std::span<const std::filesystem::path> folders,
                                                     std::span<const std::string_view> names, FileNeed need);
std::optional<std::filesystem::path> find_in_folders(std::span<const std::filesystem::path> folders,
                                                     std::string_view name, FileNeed need);

}  // namespace qm::proc
