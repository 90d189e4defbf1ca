#include "agent-core/tools/files/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include <fmt/core.h>

#include "agent-core/tools/files/frame.h"
#include "platform/log/log.h"

namespace qm::file_tools {
namespace {

constexpr std::string_view kJournalLogTarget = "agent_core::tools::file_history";

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

std::string journal_os_error(int err) { return std::strerror(err); }

IoResult<void> append_line(const fs::path& file, const std::string& line) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(journal_os_error(errno));
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(journal_os_error(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(journal_os_error(errno));
  return {};
}

// The backup step proper; an error text ends it without an entry.
IoResult<void> record_change(FileHistoryTurn& turn, const fs::path& path) {
  auto abs = make_absolute(path);
  if (!abs) return std::unexpected(abs.error());

  // A failure of an earlier holder cannot poison a std::mutex: the lock is always taken.
  std::lock_guard lock(turn.lock);
  std::vector<HistoryEntry> entries = read_history_index(turn.folder);
  for (const HistoryEntry& e : entries) {
    if (fs::path(e.path) == *abs) return {};  // only the first change of a file is recorded
  }

  std::error_code ec;
  fs::create_directories(turn.folder, ec);
  if (ec) return std::unexpected(ec.message());

  HistoryEntry entry;
  if (utf8_error(abs->native())) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  entry.path = abs->native();
  struct stat st {};
  struct stat lst {};
  entry.existed = ::stat(abs->c_str(), &st) == 0;
  bool is_link = ::lstat(abs->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (entry.existed && !S_ISDIR(st.st_mode) && !is_link && static_cast<std::uint64_t>(st.st_size) <= kMaxBackupBytes) {
    // Numbered by the journal's readable entries, but never onto a name already in the
    // folder: a journal with a broken line must not let a new copy replace an older one.
    std::size_t n = entries.size();
    while (fs::exists(turn.folder / fmt::format("{}.bak", n), ec) || ec) {
      ec.clear();
      ++n;
    }
    std::string name = fmt::format("{}.bak", n);
    fs::copy_file(*abs, turn.folder / name, fs::copy_options::none, ec);
    if (ec) return std::unexpected(ec.message());
    entry.backup = name;
  }
  entry.at_ms = now_ms();
  return append_line(turn.folder / kJournalName, entry.to_json().dump() + "\n");
}

}  // namespace

HistoryEntry HistoryEntry::read_json(json::Record& r) {
  HistoryEntry e;
  e.path = r.req<std::string>("path");
  e.existed = r.req<bool>("existed");
  e.backup = r.or_default<std::optional<std::string>>("backup");
  e.at_ms = r.req<std::uint64_t>("at_ms");
  return e;
}

json::OrderedJson HistoryEntry::to_json() const {
  json::OrderedJson j;
  j["path"] = path;
  j["existed"] = existed;
  j["backup"] = json::or_null(backup);
  j["at_ms"] = at_ms;
  return j;
}

json::OrderedJson RestoreTurnFilesResult::to_json() const {
  json::OrderedJson j;
  j["restored"] = restored;
  j["removed"] = removed;
  json::OrderedJson f = json::OrderedJson::array();
  for (const auto& [path, message] : failed) f.push_back({path, message});
  j["failed"] = std::move(f);
  return j;
}

std::shared_ptr<FileHistoryTurn> file_history_turn(const fs::path& turn_folder) {
  static std::mutex mu;
  static std::map<fs::path, std::weak_ptr<FileHistoryTurn>> live;
  std::lock_guard lock(mu);
  // Forget the turns that ended, so the map stays as small as the turns running now.
  std::erase_if(live, [](const auto& item) { return item.second.expired(); });
  if (auto turn = live[turn_folder].lock()) return turn;
  auto turn = std::make_shared<FileHistoryTurn>(turn_folder);
  live[turn_folder] = turn;
  return turn;
}

bool is_safe_component(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<fs::path> join_safe_component(const fs::path& folder, std::string_view id) {
  if (!is_safe_component(id)) return std::nullopt;
  return folder / std::string(id);
}

void backup_before_change(FileHistoryTurn& turn, const fs::path& path) {
  if (auto done = record_change(turn, path); !done)
    log::warn(kJournalLogTarget, "🗂️ [file_history] Could not back up {}: {}", path_text(path), done.error());
}

std::vector<HistoryEntry> read_history_index(const fs::path& turn_folder) {
  std::vector<HistoryEntry> out;
  int fd = ::open((turn_folder / kJournalName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (utf8_error(text)) return out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      out.push_back(json::read_text<HistoryEntry>(line));
    } catch (const std::exception&) {
      // A line that does not read is skipped; the others still count.
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<HistoryEntry> turn_file_history(const fs::path& conversation_folder, std::string_view user_message_id) {
  auto turn = join_safe_component(conversation_folder, user_message_id);
  if (!turn) return {};
  return read_history_index(*turn);
}

std::optional<std::uint64_t> turn_start_time(const fs::path& turn_folder) {
  auto entries = read_history_index(turn_folder);
  if (entries.empty()) return std::nullopt;
  return entries.front().at_ms;
}

namespace {

// The outcome of undoing one entry: none for success, else the error text.
std::optional<std::string> undo_entry(const fs::path& turn_folder, const HistoryEntry& e) {
  const fs::path target(e.path);
  std::error_code ec;
  if (!e.existed) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return journal_os_error(errno);
    return std::nullopt;
  }
  if (!e.backup) return fmt::format("no backup (files over {} MB are not backed up)", kMaxBackupBytes / (1024 * 1024));
  // The backup name comes from the journal: it must stay a plain name inside the turn folder.
  if (!is_safe_component(fs::path(*e.backup).stem().string()) || fs::path(*e.backup).has_parent_path())
    return std::string("invalid backup name");
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec.message();
  }
  const fs::path backup = turn_folder / *e.backup;
  struct stat st {};
  if (::stat(backup.c_str(), &st) != 0) return journal_os_error(errno);
  LocalFileAccess local;
  auto bytes = local.read(backup);
  if (!bytes) return bytes.error();
  if (auto w = replace_file(target, *bytes, st.st_mode & 07777); !w) return w.error();
  return std::nullopt;
}

}  // namespace

RestoreTurnFilesResult restore_turn_history(const fs::path& conversation_folder, std::string_view user_message_id) {
  RestoreTurnFilesResult result;
  auto target = join_safe_component(conversation_folder, user_message_id);
  if (!target) return result;

  std::vector<std::pair<std::uint64_t, fs::path>> turns;
  std::error_code ec;
  for (fs::directory_iterator it(conversation_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec) || dec) continue;
    if (auto start = turn_start_time(it->path())) turns.emplace_back(*start, it->path());
  }
  std::stable_sort(turns.begin(), turns.end());
  auto found = std::find_if(turns.begin(), turns.end(), [&](const auto& t) { return t.second == *target; });
  if (found == turns.end()) return result;
  const std::uint64_t since = found->first;
  std::vector<fs::path> selected;
  for (const auto& [start, folder] : turns) {
    if (start >= since) selected.push_back(folder);
  }

  struct Outcome {
    enum Kind { Restored, Removed, Failed } kind;
    std::string error;
  };
  std::map<fs::path, Outcome> outcomes;
  for (auto t = selected.rbegin(); t != selected.rend(); ++t) {
    auto entries = read_history_index(*t);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      auto error = undo_entry(*t, *e);
      Outcome o{error ? Outcome::Failed : e->existed ? Outcome::Restored : Outcome::Removed, error.value_or("")};
      outcomes.insert_or_assign(fs::path(e->path), std::move(o));
    }
  }
  for (const auto& [path, o] : outcomes) {
    std::string text = path.native();
    switch (o.kind) {
      case Outcome::Restored: result.restored.push_back(std::move(text)); break;
      case Outcome::Removed: result.removed.push_back(std::move(text)); break;
      case Outcome::Failed: result.failed.emplace_back(std::move(text), o.error); break;
    }
  }
  for (const fs::path& folder : selected) fs::remove_all(folder, ec);
  return result;
}

}  // namespace qm::file_tools
