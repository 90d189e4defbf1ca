#pragma once
// The synced-table registry: which tables of the synced database travel, by which column a row
// is known across devices, which unique column set wins a collision for the local row, and
// which rows a table exchanges at all. Table and column names reach SQL only from here and
// from the local schema, never from a remote file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::sync {

struct SyncedTable {
  std::string name;
  std::string primary_key;
  std::optional<std::string> natural_key;  // "a, b": covered by a unique constraint
  // (alias, schema) -> SQL predicate restricting the rows exchanged.
  std::function<std::string(std::string_view alias, std::string_view schema)> merge_filter;
  bool mutable_rows = true;
  // The merge reports the primary keys of the rows it wrote (inserted or replaced by a newer
  // remote row), for the upkeep that follows it on this device (the message search index).
  bool report_written_keys = false;
};

const std::vector<SyncedTable>& synced_tables();

// 'user', 'builtin'
std::string synced_skill_sources_sql();
std::string skills_merge_filter(std::string_view alias, std::string_view schema);
std::string assistant_skills_merge_filter(std::string_view alias, std::string_view schema);

}  // namespace qm::sync
