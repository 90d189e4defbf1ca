#pragma once
// The file-system plug-in's watches: one inotify instance for the whole plug-in, read by one
// job of the application's group, started with the first watch. Each watch has an id and
// belongs to one page; what happens to the files it covers reaches that page as events.
//
// A watch covers the paths it was given (a folder's direct entries, or a file itself) and,
// when recursive, every folder below a watched folder that the plug-in's scope admits, found
// without following links, including folders created later. No watch follows a link: a
// watched name that is a link is watched as the link.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_open.h"
#include "platform/runtime/jobs.h"

namespace qm::shell::fsplugin {

// Folders and files watched at once by one page, over all its watches. A recursive watch that
// would pass it is refused; folders created later past it are not watched.
inline constexpr std::size_t kMaxWatchedPathsPerPage = 1024;

class Watcher {
 public:
  // What changed: kind is "create", "modify", "attrib", "remove", "rename" or "overflow" (the
  // system dropped events; the path is then empty).
  using Sink = std::function<void(const std::string& page, std::uint32_t id, std::string_view kind,
                                  const std::string& path)>;
  // Whether a real path may be watched (the plug-in's scope).
  using Admit = std::function<bool(const std::filesystem::path&)>;

  Watcher(Sink sink, Admit admit, rt::JobGroup& jobs);
  // Stops the reader (it ends at once, without waiting for an event) and drops every watch.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watch `id` of `page` on `paths` (real, admitted paths). On failure nothing of it
  // stays watched.
  fsys::Result<void> add(const std::string& page, std::uint32_t id,
                         const std::vector<std::filesystem::path>& paths, bool recursive);
  // Ends watch `id`; nothing when there is none.
  void remove(std::uint32_t id);
  // Paths watched for `page` now.
  std::size_t watched_paths(const std::string& page) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
  rt::JobGroup& jobs_;
};

}  // namespace qm::shell::fsplugin
