#pragma once
// The recursive folder walk that grep and glob share: hidden entries skipped, ignore files
// honoured, symbolic links not followed, an optional include glob and file-type filter. The
// folders are read on a few threads at once, but the list comes out in the order of a
// sequential depth-first walk: a folder's entries follow the folder, in the order the
// operating system lists them.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/tools/files/frame.h"

namespace qm::tools::search {

// Depth: the root's own entries are level 1. Of the include globs only the last one takes
// effect.
using WalkRequest = file_tools::WalkRequest;

// The regular files under `root` (each `root` joined with its relative path), or the walk's
// error: "invalid glob pattern {glob}: {error}" or "type matcher build failed: {error}". A
// root that is a file is the only file; unreadable folders are skipped, and so are folders on
// pseudo-filesystems (proc, sys, dev and the like): their files are read only when named. A
// stop of the request's token ends the walk early with what it found. `threads` 0 picks a
// few by the machine.
std::expected<std::vector<std::string>, std::string> walk_tree(const std::string& root, const WalkRequest& request,
                                                                unsigned threads = 0);

// Whether the folder `path` lies on a pseudo-filesystem, which the walk does not enter.
bool is_pseudo_filesystem_folder(const std::string& path);

// The number of threads a search uses when not told: one per CPU the process may run on, at
// most kMaxSearchThreads. Reading many small files is bound by system calls, which scale with
// the cores; past a few dozen threads they only contend for the process's file table.
inline constexpr unsigned kMaxSearchThreads = 32;
unsigned default_search_threads();

// Reading threads beyond a search's own come from one budget for the whole process (the CPUs
// it may use), so a step of many searches runs no more extra readers in all than that. A lease
// takes what is free, possibly none, and never waits; its threads go back when it ends.
class ReaderLease {
 public:
  explicit ReaderLease(unsigned wanted);
  ~ReaderLease();
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;
  unsigned granted() const { return granted_; }

 private:
  unsigned granted_;
};

}  // namespace qm::tools::search
