#include "platform/shell/plugins/fs_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

namespace qm::shell::fsplugin {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_DELETE_SELF |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

std::string_view kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return "create";
  if (mask & IN_MODIFY) return "modify";
  if (mask & IN_ATTRIB) return "attrib";
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return "remove";
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return "rename";
  return "";
}

// The folders directly inside `dir`, found without following links.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!dir.has_filename()) return out;
  auto parent = fsys::open_folder_nofollow(dir.parent_path());
  if (!parent) return out;
  auto entries = fsys::list_folder(parent->get(), dir.filename().string());
  if (!entries) return out;
  for (const auto& e : *entries)
    if (S_ISDIR(e.mode)) out.push_back(dir / e.name);
  return out;
}

}  // namespace

struct Watcher::State {
  struct Watch {
    std::string page;
    bool recursive = false;
    std::vector<int> wds;
  };
  struct Place {
    fs::path path;
    std::vector<std::uint32_t> ids;  // the watches it serves
  };

  std::mutex sink_mu;  // held while the sink runs; the watcher's end clears the sink under it
  Sink sink;
  Admit admit;
  int inotify = -1;
  int wake = -1;  // an eventfd the cancellation writes, so the reader stops without waiting
  mutable std::mutex mu;
  std::map<std::uint32_t, Watch> watches;
  std::map<int, Place> places;
  std::map<std::string, std::size_t> per_page;
  bool reading = false;
  rt::CancellationToken reader;

  ~State() {
    if (inotify >= 0) ::close(inotify);
    if (wake >= 0) ::close(wake);
  }

  // With `mu` held: watches `path` for watch `id`.
  fsys::Result<void> add_place(std::uint32_t id, Watch& w, const fs::path& path) {
    if (per_page[w.page] >= kMaxWatchedPathsPerPage)
      return std::unexpected("more than " + std::to_string(kMaxWatchedPathsPerPage) + " paths watched by one page");
    int wd = ::inotify_add_watch(inotify, path.c_str(), kMask);
    if (wd < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (std::find(w.wds.begin(), w.wds.end(), wd) != w.wds.end()) return {};
    Place& p = places[wd];
    if (p.path.empty()) p.path = path;
    p.ids.push_back(id);
    w.wds.push_back(wd);
    ++per_page[w.page];
    return {};
  }

  // With `mu` held: `dir` and, for a recursive watch, the admitted folders below it.
  fsys::Result<void> add_tree(std::uint32_t id, Watch& w, const fs::path& dir) {
    std::deque<fs::path> todo{dir};
    while (!todo.empty()) {
      fs::path next = std::move(todo.front());
      todo.pop_front();
      if (auto r = add_place(id, w, next); !r) return r;
      if (!w.recursive) break;
      for (auto& sub : subfolders(next))
        if (admit && admit(sub)) todo.push_back(std::move(sub));
    }
    return {};
  }

  // With `mu` held.
  void drop(std::uint32_t id) {
    auto it = watches.find(id);
    if (it == watches.end()) return;
    for (int wd : it->second.wds) {
      auto p = places.find(wd);
      if (p == places.end()) continue;
      std::erase(p->second.ids, id);
      if (p->second.ids.empty()) {
        ::inotify_rm_watch(inotify, wd);
        places.erase(p);
      }
    }
    auto& n = per_page[it->second.page];
    n -= std::min(n, it->second.wds.size());
    if (n == 0) per_page.erase(it->second.page);
    watches.erase(it);
  }

  // With `mu` held: a watched place is gone (its folder removed, the watch taken off).
  void forget(int wd) {
    auto p = places.find(wd);
    if (p == places.end()) return;
    for (std::uint32_t id : p->second.ids) {
      auto w = watches.find(id);
      if (w == watches.end()) continue;
      std::erase(w->second.wds, wd);
      auto& n = per_page[w->second.page];
      if (n > 0) --n;
    }
    places.erase(p);
  }

  using Out = std::tuple<std::string, std::uint32_t, std::string_view, std::string>;

  // With `mu` held: what one event means for the watches, appended to `out`.
  void handle(const inotify_event& ev, std::vector<Out>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      for (const auto& [id, w] : watches) out.emplace_back(w.page, id, "overflow", "");
      return;
    }
    auto p = places.find(ev.wd);
    if (p == places.end()) return;
    const fs::path path = ev.len > 0 && ev.name[0] ? p->second.path / ev.name : p->second.path;
    if (auto kind = kind_of(ev.mask); !kind.empty()) {
      for (std::uint32_t id : p->second.ids) {
        auto w = watches.find(id);
        if (w == watches.end()) continue;
        Out item{w->second.page, id, kind, path.string()};
        // A burst of writes to one file reads as one change, not hundreds.
        if (!out.empty() && out.back() == item) continue;
        out.push_back(std::move(item));
      }
    }
    // A folder that appears below a recursive watch is watched too.
    if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && admit && admit(path)) {
      const std::vector<std::uint32_t> ids = p->second.ids;  // add_tree may move `places`
      for (std::uint32_t id : ids) {
        auto w = watches.find(id);
        if (w != watches.end() && w->second.recursive) (void)add_tree(id, w->second, path);
      }
    }
    if (ev.mask & IN_IGNORED) forget(ev.wd);
  }

  void read_loop(const rt::CancellationToken& token) {
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!token.is_cancelled()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;  // woken by the cancellation
      ssize_t n = ::read(inotify, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      std::vector<Out> out;
      {
        std::lock_guard lock(mu);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          handle(*ev, out);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      std::lock_guard lock(sink_mu);
      if (!sink) return;
      for (const auto& [page, id, kind, path] : out) sink(page, id, kind, path);
    }
  }
};

Watcher::Watcher(Sink sink, Admit admit, rt::JobGroup& jobs) : s_(std::make_shared<State>()), jobs_(jobs) {
  s_->sink = std::move(sink);
  s_->admit = std::move(admit);
}

Watcher::~Watcher() {
  {
    // No event reaches the sink once this returns, though the reader may still be ending.
    std::lock_guard lock(s_->sink_mu);
    s_->sink = nullptr;
  }
  std::lock_guard lock(s_->mu);
  // The reader may outlive this object by a moment; it asks nothing of the owner's scope.
  s_->admit = nullptr;
  s_->reader.cancel();
  for (auto& [wd, place] : s_->places) ::inotify_rm_watch(s_->inotify, wd);
  s_->places.clear();
  s_->watches.clear();
  s_->per_page.clear();
}

fsys::Result<void> Watcher::add(const std::string& page, std::uint32_t id, const std::vector<fs::path>& paths,
                                bool recursive) {
  std::lock_guard lock(s_->mu);
  if (s_->inotify < 0) {
    s_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s_->inotify < 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (s_->wake < 0) {
    s_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s_->wake < 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (!s_->reading) {
    // The job keeps the state alive while it runs, so the plug-in may go before it ends.
    std::shared_ptr<State> state = s_;
    s_->reader = jobs_.spawn(
        [state](const rt::CancellationToken& token) {
          auto wake = token.on_cancel([fd = state->wake] {
            std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
          });
          state->read_loop(token);
        },
        "qm-fs-watch");
    s_->reading = true;
  }
  State::Watch& w = s_->watches[id];
  w.page = page;
  w.recursive = recursive;
  for (const auto& path : paths) {
    std::error_code ec;
    const bool folder = fs::is_directory(fs::symlink_status(path, ec));
    auto added = folder ? s_->add_tree(id, w, path) : s_->add_place(id, w, path);
    if (!added) {
      s_->drop(id);
      return added;
    }
  }
  return {};
}

void Watcher::remove(std::uint32_t id) {
  std::lock_guard lock(s_->mu);
  s_->drop(id);
}

std::size_t Watcher::watched_paths(const std::string& page) const {
  std::lock_guard lock(s_->mu);
  auto it = s_->per_page.find(page);
  return it == s_->per_page.end() ? 0 : it->second;
}

}  // namespace qm::shell::fsplugin
