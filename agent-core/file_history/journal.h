#pragma once
// A turn's file-history journal ("index.jsonl" in the turn's folder, one entry per line) as the
// restore reads it, and the time that places a turn among the others.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::file_history {

struct HistoryEntry {
  std::string path;
  bool existed = false;
  std::optional<std::string> backup;
  std::uint64_t at_ms = 0;  // milliseconds since the Unix epoch when recorded
};

// The entries of `turn_dir`/index.jsonl in file order; lines that do not read as one entry are
// skipped. A missing, unreadable or non-UTF-8 file gives none. Never fails.
std::vector<HistoryEntry> read_history_index(const std::filesystem::path& turn_dir);

// (at_ms of the journal's first entry, the folder as given), or none without an entry.
std::optional<std::pair<std::uint64_t, std::filesystem::path>> first_turn_entry_time(std::filesystem::path turn_dir);

}  // namespace qm::file_history
