#include "platform/fs/real_location.h"

#include <fcntl.h>
#include <sys/stat.h>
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

  Fd dir = open_root();
  if (!dir) return std::nullopt;
  std::vector<std::string> real;  // components of the real folder `dir` is open on
  int links = 0;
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
      if (!real.empty()) real.pop_back();
      continue;
    }
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      pending.push_front(std::move(name));
      break;
    }
    if (S_ISLNK(st.st_mode)) {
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
        real.clear();
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      // A file ends the walk: whatever follows it cannot exist.
      real.push_back(std::move(name));
      break;
    }
    Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      pending.push_front(std::move(name));
      break;
    }
    dir = std::move(next);
    real.push_back(std::move(name));
  }

  std::string out;
  for (const auto& part : real) out += "/" + part;
  // The rest as written; a ".." left in it (from a link's target) is applied lexically.
  std::vector<std::string> rest;
  for (auto& part : pending) {
    if (part == "..") {
      if (!rest.empty()) {
        rest.pop_back();
      } else if (!real.empty()) {
        out.resize(out.rfind('/'));
        real.pop_back();
      }
    } else {
      rest.push_back(std::move(part));
    }
  }
  for (const auto& part : rest) out += "/" + part;
  return fs::path(out.empty() ? "/" : out);
}

}  // namespace qm::fsys
