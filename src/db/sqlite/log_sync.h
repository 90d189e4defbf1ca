#pragma once
// A commit that does not wait for the disk, and the flush that makes it lasting afterwards.
//
// With the write-ahead log and synchronous=FULL, every commit ends in a flush of the log file
// (about a millisecond, often more). A caller that has other work to start right after its
// commit (a chat turn after its user message) can commit under a LogSyncDeferred scope, start
// that work, then call sync_write_ahead_log itself and tell whoever depends on the write only
// once it returns. What reaches the disk, and when the write counts as lasting, is the same as
// with the full commit; only the wait moves.
//
// Why this keeps the database safe: under the scope the connection runs with
// synchronous=NORMAL, which in WAL mode skips only the flush at commit; checkpoints still
// flush the log before copying it into the database and the database after, so the file is
// never left inconsistent, and a process crash loses nothing (the log's pages are the
// system's). Only a power loss or system crash before the flush can drop the commit, which is
// what the caller's own sync_write_ahead_log closes.
//
//   {
//     db::LogSyncDeferred deferred(*conn);
//     db::Transaction tx(*conn);
//     ... writes ...
//     tx.commit();
//   }
//   start_the_work();
//   if (auto synced = db::sync_write_ahead_log(log_path); !synced) ...

#include <expected>
#include <string>

namespace qm::db {

class Connection;

// Lowers the connection's synchronous level to NORMAL for the transactions opened while it
// lives, and puts the earlier level back when it ends. Must be made outside any transaction
// (the engine refuses the change inside one). A connection that is not in WAL mode, or that
// already runs below FULL, is left as it is.
class LogSyncDeferred {
 public:
  explicit LogSyncDeferred(Connection& conn);
  ~LogSyncDeferred();
  LogSyncDeferred(const LogSyncDeferred&) = delete;
  LogSyncDeferred& operator=(const LogSyncDeferred&) = delete;

  // The file to flush after the commit (empty when nothing was deferred).
  const std::string& log_path() const noexcept { return log_path_; }

 private:
  Connection& conn_;
  int restore_level_ = -1;  // -1: nothing changed
  std::string log_path_;
};

// Flushes the write-ahead log at `path` to the disk (fdatasync), and its folder the first time
// a log file is seen (a new file's name must last too). An empty path, or a log that is gone
// (the last connection checkpointed it into the database, with flushes, and removed it), has
// nothing to flush. The error names the failed step and the system's reason.
std::expected<void, std::string> sync_write_ahead_log(const std::string& path);

}  // namespace qm::db
