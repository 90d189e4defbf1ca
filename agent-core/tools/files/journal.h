#pragma once
// The file-history journal: before the write and edit tools first change a file in a chat
// turn, the file is recorded in the turn's journal and, when it is at most 20 MiB, copied
// aside; the interface can then list what a turn changed and undo it, together with every
// later turn of the conversation.
//
// Layout: file-history/{conversation id}/{user message id}/ holds "index.jsonl" (one entry
// per line, appended) and the copies "{n}.bak". A turn folder is made by its first backup.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/strict.h"

namespace qm::file_tools {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxBackupBytes = 20 * 1024 * 1024;
inline constexpr std::string_view kJournalName = "index.jsonl";

// One turn's context, shared by the edit and write tools of the turn. The lock keeps two
// backups of one turn from recording a file twice or sharing a backup number.
struct FileHistoryTurn {
  explicit FileHistoryTurn(fs::path turn_folder) : folder(std::move(turn_folder)) {}
  fs::path folder;
  std::mutex lock;
};

// The context of the turn whose folder is `turn_folder`: every caller gets the same one while
// any holds it, so the edit and write tools of a turn, built separately, share one lock.
std::shared_ptr<FileHistoryTurn> file_history_turn(const fs::path& turn_folder);

struct HistoryEntry {
  std::string path;
  bool existed = false;
  std::optional<std::string> backup;
  std::uint64_t at_ms = 0;

  static constexpr std::string_view json_name = "HistoryEntry";
  static HistoryEntry read_json(json::Record& r);
  json::OrderedJson to_json() const;
};

struct RestoreTurnFilesResult {
  std::vector<std::string> restored;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> failed;
  json::OrderedJson to_json() const;
};

// A non-empty text of ASCII letters, digits, "-" and "_" only.
bool is_safe_component(std::string_view id);

// The turn folder `folder`/`id`, or none when the id is not a safe component.
std::optional<fs::path> join_safe_component(const fs::path& folder, std::string_view id);

// Records `path` before its first change in the turn. Never fails: problems are logged and
// the tool's own work goes on.
void backup_before_change(FileHistoryTurn& turn, const fs::path& path);

// The journal's readable entries in order; empty when it cannot be read.
std::vector<HistoryEntry> read_history_index(const fs::path& turn_folder);

std::vector<HistoryEntry> turn_file_history(const fs::path& conversation_folder, std::string_view user_message_id);

// The at_ms of the journal's first readable entry.
std::optional<std::uint64_t> turn_start_time(const fs::path& turn_folder);

// Puts back what the turn and every later turn of the conversation changed, newest first,
// and deletes those turns' folders.
RestoreTurnFilesResult restore_turn_history(const fs::path& conversation_folder, std::string_view user_message_id);

}  // namespace qm::file_tools
