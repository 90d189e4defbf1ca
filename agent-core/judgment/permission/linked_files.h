#pragma once
// Hard links: the path policy judges names, but a file is an inode that may have several
// names, and a second name of ~/.ssh/id_rsa or of a project's .env reads the same bytes. A
// file with more than one name is therefore also judged by its identity (device and inode):
// it is refused when it is one of the files in a read-blocked place (the home and absolute
// patterns of the categories that block reads, the application's own folders) or one of the
// files with a secret's name (".env", "credentials.json", ...) in the folders looked at (the
// workspace and the file's own folder).
//
// Most files have one name and pass at the cost of the status already taken. The sets are
// built on the first file with several names and kept for the check's life (one tool call).
// When a place holds more entries than the scan takes, every file with several names is
// refused: one that could not be compared cannot be shown to be harmless.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent-core/judgment/permission/path_policy.h"

namespace qm::permission {

// Entries one check looks at before it stops and refuses every linked file.
inline constexpr std::size_t kLinkedScanEntries = 100000;

class LinkedFileCheck {
 public:
  // `folders`: where files with secret names are looked for, with their subfolders.
  LinkedFileCheck(PathPolicy policy, std::vector<fs::path> folders);

  // "Read blocked: ..." when the open file with status `st` (reached as `path`) is another name
  // of a read-blocked file; none otherwise. Safe to call from several threads.
  std::optional<std::string> reason(const struct stat& st, const fs::path& path) const;

 private:
  using Id = std::pair<std::uint64_t, std::uint64_t>;
  void build_locked() const;
  void scan(const fs::path& top, const std::optional<SensitivePathMatch>& fixed, bool recurse) const;

  PathPolicy policy_;
  SensitivePathMatcher names_;  // the quick first test of every scanned file
  std::vector<fs::path> folders_;
  mutable std::mutex mu_;
  mutable bool built_ = false;
  mutable bool truncated_ = false;
  mutable std::size_t entries_ = 0;
  mutable std::map<Id, SensitivePathMatch> blocked_;
  mutable std::set<fs::path> scanned_folders_;
};

// The check of one tool call as the file tools take it: none for a file with one name; for a
// linked file, the reason of a LinkedFileCheck over the current policy, looking for secret
// names in the workspace and the file's folder.
std::optional<std::string> linked_read_block(const struct stat& st, const fs::path& path,
                                             const std::optional<fs::path>& workspace);

}  // namespace qm::permission
