/*
 * Reads a turn's journal whole, parses it line by line through EntryRecord and keeps the entries
 * in file order, so a turn's time comes from the first line that parses.
 */
#include "agent-core/file_history/journal.h"

#include <fstream>
#include <iterator>

#include "platform/json/strict.h"
#include "platform/text/utf8_lossy.h"

namespace qm::file_history {
namespace {

struct EntryRecord {
  static constexpr std::string_view json_name = "HistoryEntry";
  HistoryEntry e;
  static EntryRecord read_json(json::Record& r) {
    EntryRecord x;
    x.e.path = r.req<std::string>("path");
    x.e.existed = r.req<bool>("existed");
    x.e.backup = r.opt<std::string>("backup");
    x.e.at_ms = r.req<std::uint64_t>("at_ms");
    return x;
  }
};

}  // namespace

std::vector<HistoryEntry> read_history_index(const std::filesystem::path& turn_dir) {
  std::ifstream in(turn_dir / "index.jsonl", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing the text with its lossy form finds invalid UTF-8, and one bad byte drops the whole
  // file, not just its line.
  if (in.bad() || text::utf8_lossy(text) != text) return {};
  std::vector<HistoryEntry> out;
  std::size_t start = 0;
  // With <= a last line without a newline, even an empty one, still gets a pass before the break
  // at npos; an empty file runs the loop once and yields nothing.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      out.push_back(json::read_text<EntryRecord>(line).e);
    } catch (const std::exception&) {
      // Blank, malformed or partial lines (a write cut short) are skipped.
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<std::pair<std::uint64_t, std::filesystem::path>> first_turn_entry_time(std::filesystem::path turn_dir) {
  auto entries = read_history_index(turn_dir);
  if (entries.empty()) return std::nullopt;
  return std::pair{entries.front().at_ms, std::move(turn_dir)};
}

}  // namespace qm::file_history
