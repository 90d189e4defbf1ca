#include "src/db/sqlite/log_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sqlite3.h>

#include "src/db/sqlite/db.h"

namespace qm::db {
namespace {

constexpr std::int64_t kSynchronousNormal = 1;

// The log file whose folder was last flushed (device and inode): a log made since (the last
// connection removed the old one) has a name that must reach the disk once.
std::atomic<std::uint64_t> g_folder_synced_dev{0};
std::atomic<std::uint64_t> g_folder_synced_ino{0};

std::string failure(std::string_view step, const std::string& path, int err) {
  return std::string(step) + " " + path + ": " + std::strerror(err);
}

// Closes a file descriptor on every road.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

LogSyncDeferred::LogSyncDeferred(Connection& conn) : conn_(conn) {
  if (conn_.in_transaction()) throw DbError(DbError::Kind::Usage, "LogSyncDeferred inside a transaction");
  // Learned once per connection: a PRAGMA is parsed afresh at every run.
  if (!conn_.log_sync_facts_)
    conn_.log_sync_facts_ = Connection::LogSyncFacts{conn_.query_scalar<std::string>("PRAGMA journal_mode") == "wal",
                                                     conn_.query_scalar<std::int64_t>("PRAGMA synchronous")};
  if (!conn_.log_sync_facts_->wal) return;
  const std::int64_t level = conn_.log_sync_facts_->level;
  if (level <= kSynchronousNormal) return;  // commits already skip the flush; nothing to add
  const char* main_file = sqlite3_db_filename(conn_.handle(), "main");
  const char* log = main_file ? sqlite3_filename_wal(main_file) : nullptr;
  if (!log || !*log) return;
  conn_.exec_script("PRAGMA synchronous = NORMAL");
  restore_level_ = static_cast<int>(level);
  log_path_ = log;
}

LogSyncDeferred::~LogSyncDeferred() {
  if (restore_level_ < 0) return;
  // Outside a transaction again (the scope's transactions ended first), so this cannot be
  // refused for that; a connection that can no longer run it is dropped by its pool.
  try {
    conn_.exec_script("PRAGMA synchronous = " + std::to_string(restore_level_));
  } catch (...) {
    conn_.log_sync_facts_.reset();  // its level is no longer known
  }
}

std::expected<void, std::string> sync_write_ahead_log(const std::string& path) {
  if (path.empty()) return {};
  Fd log{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (log.fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(failure("open", path, errno));
  }
  if (::fdatasync(log.fd) != 0) return std::unexpected(failure("fdatasync", path, errno));
  struct stat st{};
  if (::fstat(log.fd, &st) != 0) return std::unexpected(failure("fstat", path, errno));
  const auto dev = static_cast<std::uint64_t>(st.st_dev);
  const auto ino = static_cast<std::uint64_t>(st.st_ino);
  if (g_folder_synced_dev.load() == dev && g_folder_synced_ino.load() == ino) return {};
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return std::unexpected(failure("open", folder, errno));
  if (::fsync(dir.fd) != 0) return std::unexpected(failure("fsync", folder, errno));
  g_folder_synced_dev.store(dev);
  g_folder_synced_ino.store(ino);
  return {};
}

}  // namespace qm::db
