#pragma once
// Soft delete: a deleted row stays as a tombstone for sync, with deleted_at and updated_at set
// to the deletion time and its content columns blanked by the table's wipe rule.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/sqlite/db.h"

namespace qm::db {

// The table's wipe rule (the SET assignments that blank its content), the empty text for the
// two link tables without content, none for a table that cannot be soft-deleted. Exact,
// case-sensitive match.
std::optional<std::string_view> get_wipe_spec(std::string_view table);

// "UPDATE <table> SET <wipe>, deleted_at = ?1, updated_at = ?1 WHERE <condition>". Table and
// condition are fixed texts of the calling code, never outside input; the caller binds the
// deletion time as ?1 and its own values from ?2 on. A table without a wipe rule is a fault
// of the calling code: throws std::logic_error("no wipe spec for <table>").
std::string build_soft_delete_sql(std::string_view table, std::string_view condition);

// Soft-deletes the rows of the eight per-message tables whose message matches `condition`
// (a fixed condition on messages whose placeholders take `values` in order, from ?2 on).
// One deletion time for all eight statements, in one transaction (a savepoint inside the
// caller's): a failure leaves every child as it was.
void soft_delete_message_children(Connection& conn, std::string_view condition,
                                  const std::vector<std::string>& values);

}  // namespace qm::db
