#include "platform/fs/real_location.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/fs/file_open.h"

namespace qm::fsys {
namespace fs = std::filesystem;
namespace {

// The components of `text` in order, without empty ones and ".".
void split_into(std::string_view text, std::vector<std::string>& out) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    pos = end + 1;
  }
}

std::optional<std::string> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Fd open_root() { return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// A link of a /proc process folder (cwd, root, exe, fd/N, map_files/...) in a folder open as
// `dir`, when that process lives in another mount namespace than this one, or when that cannot
// be told: its target is a text of another file system.
bool foreign_process_link(int dir) {
  struct statfs sfs{};
  if (::fstatfs(dir, &sfs) != 0 || sfs.f_type != PROC_SUPER_MAGIC) return false;
  // The process folder is `dir` itself (cwd, root, exe) or its parent (fd/N, map_files/...).
  struct stat ns{};
  const char* mnt = "ns/mnt";
  if (::fstatat(dir, mnt, &ns, AT_SYMLINK_NOFOLLOW) != 0) {
    mnt = "../ns/mnt";
    if (::fstatat(dir, mnt, &ns, AT_SYMLINK_NOFOLLOW) != 0) return false;  // no process folder
  }
  struct stat theirs{};
  struct stat ours{};
  if (::fstatat(dir, mnt, &theirs, 0) != 0 || ::stat("/proc/self/ns/mnt", &ours) != 0) return true;
  return theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino;
}

struct Walked {
  std::vector<std::string> real;     // components of the real folder reached (or of a file that ends it)
  std::deque<std::string> pending;   // what the walk did not reach, as written
  std::optional<fs::path> foreign;   // the link into another mount namespace, when the walk met one
};

// Walks `pending` from the root, following links. With `watch_proc`, a per-process /proc link
// of a process in another mount namespace stops the walk.
std::optional<Walked> walk_from_root(std::deque<std::string> pending, bool watch_proc) {
  Fd dir = open_root();
  if (!dir) return std::nullopt;
  Walked w;
  int links = 0;
  auto here = [&w](const std::string& name) {
    std::string out;
    for (const auto& part : w.real) out += "/" + part;
    return fs::path(out + "/" + name);
  };
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // The real parent of a real folder: what ".." leads to from it.
      Fd up(::openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) {
        pending.push_front(std::move(name));
        break;
      }
      dir = std::move(up);
      if (!w.real.empty()) w.real.pop_back();
      continue;
    }
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      pending.push_front(std::move(name));
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (watch_proc && foreign_process_link(dir.get())) {
        w.foreign = here(name);
        return w;
      }
      std::optional<std::string> target;
      if (links < kMaxLinksFollowed) target = read_link_at(dir.get(), name);
      if (!target || target->empty()) {
        pending.push_front(std::move(name));
        break;
      }
      ++links;
      std::vector<std::string> parts;
      split_into(*target, parts);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if ((*target)[0] == '/') {
        dir = open_root();
        if (!dir) return std::nullopt;
        w.real.clear();
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file ends the walk: whatever follows it cannot exist.
      w.real.push_back(std::move(name));
      break;
    }
    Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      pending.push_front(std::move(name));
      break;
    }
    dir = std::move(next);
    w.real.push_back(std::move(name));
  }
  w.pending = std::move(pending);
  return w;
}

// The real part reached, then the rest as written; a ".." left in the rest is applied lexically.
fs::path joined(Walked& w) {
  std::string out;
  for (const auto& part : w.real) out += "/" + part;
  std::vector<std::string> rest;
  for (auto& part : w.pending) {
    if (part == "..") {
      if (!rest.empty()) {
        rest.pop_back();
      } else if (!w.real.empty()) {
        out.resize(out.rfind('/'));
        w.real.pop_back();
      }
    } else {
      rest.push_back(std::move(part));
    }
  }
  for (const auto& part : rest) out += "/" + part;
  return fs::path(out.empty() ? "/" : out);
}

}  // namespace

std::optional<fs::path> real_location(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // The written "." and ".." go first, as a lexical normalisation would take them.
  std::vector<std::string> written;
  split_into(path.native(), written);
  std::deque<std::string> pending;
  for (auto& part : written) {
    if (part == "..") {
      if (!pending.empty()) pending.pop_back();
    } else {
      pending.push_back(std::move(part));
    }
  }
  auto w = walk_from_root(std::move(pending), false);
  if (!w) return std::nullopt;
  return joined(*w);
}

ReachedLocation reached_location(const fs::path& path) {
  std::vector<std::string> written;
  if (path.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec || !cwd.is_absolute()) return {};
    split_into(cwd.native(), written);
  }
  split_into(path.native(), written);
  auto w = walk_from_root(std::deque<std::string>(written.begin(), written.end()), true);
  if (!w) return {};
  if (w->foreign) return {std::nullopt, std::move(w->foreign)};
  return {joined(*w), std::nullopt};
}

}  // namespace qm::fsys
