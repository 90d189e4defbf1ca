/*
 * Merges a remote snapshot into the local SQLite database, table by table, and counts the local
 * rows a snapshot does not cover. merge_snapshot owns the attachment and the transaction;
 * merge_tables works inside both, so a failure in one table undoes the whole merge. For each
 * registry entry, the columns of both sides give the common ones, the foreign keys and the
 * optional filter give the row conditions, and a single INSERT from a SELECT moves the rows from
 * remote_db to main. count_unshipped_local_rows does not attach anything: its caller must have
 * remote_db attached already.
 */
#include "agent-core/sync/merge.h"

#include <algorithm>
#include <fmt/format.h>

#include "platform/log/log.h"

namespace qm::sync {

namespace merge_detail {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Column names of a table of the attached remote snapshot (none when it lacks the table). The
// remote's names only decide which local names take part; they never enter a statement.
SyncResult<std::vector<std::string>> remote_columns(Db& conn, const std::string& table) {
  auto s = conn.prepare("SELECT name FROM pragma_table_info(?1) WHERE schema = 'remote_db'");
  if (!s) return std::unexpected(s.error());
  s->bind(1, table);
  std::vector<std::string> out;
  while (true) {
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    out.push_back(s->text(0));
  }
  return out;
}

// One constraint of a child table. A composite key has several pairs, kept in the order of its
// declaration.
struct ForeignKey {
  std::string parent;
  std::vector<std::pair<std::string, std::string>> pairs;  // child, parent column
};

// Reads the constraints of the local table, since those are what SQLite enforces on the merged
// rows.
SyncResult<std::vector<ForeignKey>> foreign_keys(Db& conn, const std::string& table) {
  auto s = conn.prepare("SELECT id, seq, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1, 'main')");
  if (!s) return std::unexpected(s.error());
  s->bind(1, table);
  struct Row { std::int64_t id, seq; std::string parent, from, to; };
  std::vector<Row> rows;
  while (true) {
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    if (s->is_null(2) || s->is_null(4)) continue;
    rows.push_back({s->int64(0), s->int64(1), s->text(2), s->text(3), s->text(4)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.id != b.id ? a.id < b.id : a.seq < b.seq;
  });
  std::vector<ForeignKey> out;
  std::int64_t current = -1;
  for (const auto& r : rows) {
    if (out.empty() || r.id != current) {
      out.push_back({r.parent, {}});
      current = r.id;
    }
    out.back().pairs.emplace_back(r.from, r.to);
  }
  return out;
}

// Builds the condition under which remote row r may be inserted without breaking this key: a child
// column is null (SQLite then does not check the key) or the parent exists in main. Since the
// lookup is in main and not in the snapshot, a parent that is new too must have been merged before
// its child, so parent tables belong earlier in the registry.
std::string fk_predicate(const ForeignKey& fk) {
  std::vector<std::string> nulls, eqs;
  for (const auto& [child, parent] : fk.pairs) {
    nulls.push_back("r." + quote_ident(child) + " IS NULL");
    eqs.push_back("p." + quote_ident(parent) + " = r." + quote_ident(child));
  }
  return fmt::format("({} OR EXISTS (SELECT 1 FROM main.{} p WHERE {}))", join(nulls, " OR "),
                     quote_ident(fk.parent), join(eqs, " AND "));
}

// Splits a comma-separated column list and trims blanks: "a, b" gives "a" and "b". Empty parts are
// kept, so "a," gives "a" and an empty name.
std::vector<std::string> split_natural_key(const std::string& nk) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= nk.size()) {
    std::size_t comma = nk.find(',', start);
    std::string part = nk.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto b = part.find_first_not_of(' ');
    auto e = part.find_last_not_of(' ');
    out.push_back(b == std::string::npos ? "" : part.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> q;
  for (const auto& n : names) q.push_back(quote_ident(n));
  return join(q, ", ");
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

SyncResult<std::int64_t> count(Db& conn, const std::string& sql) { return conn.scalar(sql); }

}  // namespace merge_detail

using namespace merge_detail;

// Accepts an optional sign and decimal digits, nothing else: an empty text, a lone sign, blanks or
// a value outside 64 bits give nullopt.
std::optional<std::int64_t> parse_signed_decimal(std::string_view t) {
  std::size_t i = 0;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value parses too.
  std::int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const int d = t[i] - '0';
    // Checks before multiplying, because signed overflow is undefined. Division truncates toward
    // zero, which is the exact bound for negatives: with v at -922337203685477580, digit 8 still
    // fits and gives INT64_MIN, while digit 9 is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (v == INT64_MIN) return std::nullopt;
    return -v;
  }
  return v;
}

// A missing row and a value that is not a number both come back as an empty optional; only a
// database failure is an error.
SyncResult<std::optional<std::int64_t>> read_schema_version(Db& conn) {
  auto s = conn.cached("SELECT value FROM meta WHERE key = ?1");
  if (!s) return std::unexpected(s.error());
  s->bind(1, std::string_view("schema_version"));
  auto r = s->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::int64_t>{};
  return parse_signed_decimal(s->text(0));
}

SyncResult<std::vector<std::string>> table_columns(Db& conn, const std::string& table) {
  auto s = conn.prepare("SELECT name FROM pragma_table_info(?1, 'main')");
  if (!s) return std::unexpected(s.error());
  s->bind(1, table);
  std::vector<std::string> out;
  while (true) {
    auto r = s->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    out.push_back(s->text(0));
  }
  if (out.empty()) return std::unexpected(SyncError::msg(fmt::format("table {} has no columns (missing?)", table)));
  return out;
}

// Needs remote_db attached and a transaction opened by the caller, who must roll back on an error
// because earlier tables may already be written.
SyncResult<std::vector<TableMergeStats>> merge_tables(Db& conn, const std::vector<SyncedTable>& registry) {
  auto local_version = read_schema_version(conn);
  if (!local_version) return std::unexpected(local_version.error());
  // Read only for the warning below: a failure here leaves it empty and the merge goes on.
  std::optional<std::int64_t> remote_version;
  if (auto s = conn.prepare("SELECT value FROM remote_db.meta WHERE key = ?1")) {
    s->bind(1, std::string_view("schema_version"));
    if (auto r = s->step(); r && *r) remote_version = parse_signed_decimal(s->text(0));
  }
  if (*local_version && remote_version && **local_version != *remote_version)
    qm::log::warn(kSyncLogTarget,
                  "merging snapshot written under a different canonical schema version; columns absent on "
                  "either side are not exchanged local_schema_version={} remote_schema_version={}",
                  **local_version, *remote_version);

  std::vector<TableMergeStats> stats;
  for (const auto& entry : registry) {
    const std::string& table = entry.name;
    const std::string qt = quote_ident(table);
    {
      // A table the snapshot lacks is passed over and gets no entry in the stats.
      auto s = conn.prepare("SELECT COUNT(*) FROM remote_db.sqlite_master      WHERE type = 'table' AND name = ?1");
      if (!s) continue;
      s->bind(1, table);
      auto r = s->step();
      if (!r || !*r || s->int64(0) < 1) continue;
    }
    auto local = table_columns(conn, table);
    if (!local) return std::unexpected(local.error());
    auto remote = remote_columns(conn, table);
    if (!remote) return std::unexpected(remote.error());
    // Keeps the local column order. The one list serves both the INSERT and its SELECT, so the
    // values line up by position.
    std::vector<std::string> common;
    for (const auto& c : *local)
      if (contains(*remote, c)) common.push_back(c);
    if (common.empty())
      return std::unexpected(SyncError::msg(fmt::format("table {} has no common columns between local and remote", table)));
    const std::string column_list = quoted_list(common);

    auto fks = foreign_keys(conn, table);
    if (!fks) return std::unexpected(fks.error());
    std::vector<std::string> fk_preds;
    for (const auto& fk : *fks) fk_preds.push_back(fk_predicate(fk));

    std::optional<std::string> filter;
    if (entry.merge_filter) filter = entry.merge_filter("r", "remote_db");
    // Applied to the orphan count as well, so that rows the filter keeps out anyway are not
    // reported as orphans.
    const std::string filter_clause = filter ? " AND (" + *filter + ")" : "";

    if (!fk_preds.empty()) {
      auto orphans = count(conn, fmt::format("SELECT COUNT(*) FROM remote_db.{} r WHERE NOT ({}){}", qt,
                                             join(fk_preds, " AND "), filter_clause));
      if (!orphans) return std::unexpected(orphans.error());
      if (*orphans > 0)
        qm::log::warn(kSyncLogTarget,
                      "remote snapshot carries rows whose FK parents are absent locally; skipping them this pass "
                      "table={} orphaned={}",
                      table, *orphans);
    }

    std::vector<std::string> conditions;
    if (filter) conditions.push_back(*filter);
    conditions.insert(conditions.end(), fk_preds.begin(), fk_preds.end());
    const std::string joined = join(conditions, " AND ");
    // The same conditions in two forms: one continues an existing WHERE, the other opens its own
    // or vanishes when there are none.
    const std::string and_clause = conditions.empty() ? "" : " AND (" + joined + ")";
    const std::string where_clause = conditions.empty() ? "" : " WHERE (" + joined + ")";
    const std::string source = fmt::format("SELECT {} FROM remote_db.{} r", column_list, qt);
    const std::string qpk = quote_ident(entry.primary_key);

    std::string write;
    if (entry.mutable_rows) {
      std::vector<std::string> updates;
      for (const auto& c : common)
        if (c != entry.primary_key) updates.push_back(quote_ident(c) + " = excluded." + quote_ident(c));
      std::string nk_clause;
      // A remote row whose natural key already exists locally under another primary key is dropped
      // and the local row stays. Without this clause the unique conflict would fail the statement.
      if (entry.natural_key) nk_clause = " ON CONFLICT(" + quoted_list(split_natural_key(*entry.natural_key)) + ") DO NOTHING";
      // Happens when the primary key is the only common column: there is nothing to update, so
      // existing rows stay as they are.
      if (updates.empty()) {
        // "WHERE true" is needed even without conditions: after a SELECT with no WHERE, SQLite
        // would read the ON of ON CONFLICT as a join constraint.
        write = fmt::format("INSERT INTO main.{} ({}) {} WHERE true{} ON CONFLICT({}) DO NOTHING{}", qt, column_list,
                            source, and_clause, qpk, nk_clause);
      } else {
        // The later updated_at wins: a remote 2460000.5 replaces a local 2460000.0, while a tie
        // keeps the local row, so merging the same snapshot again rewrites nothing. A null or
        // unreadable time counts as 0.0 and loses to any real one.
        write = fmt::format(
            "INSERT INTO main.{} ({}) {} WHERE true{} ON CONFLICT({}) DO UPDATE SET {} WHERE "
            "COALESCE(julianday(excluded.\"updated_at\"), 0.0) > COALESCE(julianday(main.{}.\"updated_at\"), 0.0){}",
            qt, column_list, source, and_clause, qpk, join(updates, ", "), qt, nk_clause);
      }
    } else {
      // Rows already present are never changed. OR IGNORE does not cover foreign key violations,
      // which is why the parent conditions are in the WHERE clause.
      write = fmt::format("INSERT OR IGNORE INTO main.{} ({}) {}{}", qt, column_list, source, where_clause);
    }

    // Counts the primary keys both sides share. Each inserted row adds one, so the difference
    // around the write separates inserts from updates: 3 before, 5 after and 3 changes mean 2
    // inserted and 1 updated.
    const std::string matched = fmt::format("SELECT COUNT(*) FROM main.{} m JOIN remote_db.{} r ON r.{} = m.{}", qt, qt, qpk, qpk);
    auto before = count(conn, matched);
    if (!before) return std::unexpected(before.error());
    std::vector<std::string> written;
    if (entry.report_written_keys) {
      // RETURNING yields exactly the rows the upsert inserted or updated, none it left alone.
      auto s = conn.prepare(write + " RETURNING " + qpk);
      if (!s) return std::unexpected(s.error());
      while (true) {
        auto r = s->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        written.push_back(s->text(0));
      }
    } else if (auto ok = conn.exec(write); !ok) {
      return std::unexpected(ok.error());
    }
    // Must be read after the write has run to its end, which the RETURNING loop ensures, and
    // before any other write.
    const std::int64_t changed = conn.changes();
    auto after = count(conn, matched);
    if (!after) return std::unexpected(after.error());
    const std::int64_t inserted = *after - *before;
    stats.push_back({table, inserted, changed - inserted, std::move(written)});
  }
  return stats;
}

SyncResult<std::vector<TableMergeStats>> merge_snapshot(Db& conn, const std::filesystem::path& snapshot,
                                                        const std::vector<SyncedTable>& registry) {
  std::error_code ec;
  // ATTACH would otherwise create an empty database at a missing path. A failed check also counts
  // as not found.
  if (!std::filesystem::exists(snapshot, ec))
    return std::unexpected(SyncError::msg("remote snapshot not found: " + snapshot.string()));
  if (auto ok = conn.exec("PRAGMA foreign_keys = ON"); !ok)
    return std::unexpected(std::move(ok.error()).context("enable foreign_keys"));
  {
    auto s = conn.prepare("ATTACH DATABASE ?1 AS remote_db");
    if (!s) return std::unexpected(s.error());
    s->bind(1, snapshot.string());
    if (auto r = s->step(); !r) return std::unexpected(r.error());
  }
  // Takes the write lock at once, so the counts and writes of all tables see one local state. On
  // each failure path ROLLBACK precedes DETACH, as SQLite refuses to detach a database while a
  // transaction is using it.
  if (auto ok = conn.exec("BEGIN IMMEDIATE"); !ok) {
    (void)conn.exec("DETACH DATABASE remote_db");
    return std::unexpected(ok.error());
  }
  auto merged = merge_tables(conn, registry);
  if (!merged) {
    (void)conn.exec("ROLLBACK");
    (void)conn.exec("DETACH DATABASE remote_db");
    return std::unexpected(merged.error());
  }
  if (auto ok = conn.exec("COMMIT"); !ok) {
    (void)conn.exec("ROLLBACK");
    (void)conn.exec("DETACH DATABASE remote_db");
    return std::unexpected(ok.error());
  }
  (void)conn.exec("DETACH DATABASE remote_db");
  return merged;
}

// Counts the local rows for which the attached snapshot has no equal or newer counterpart. Tables
// the snapshot lacks add nothing to the total.
SyncResult<std::int64_t> count_unshipped_local_rows(Db& conn, const std::vector<SyncedTable>& registry) {
  std::int64_t total = 0;
  for (const auto& entry : registry) {
    auto remote = remote_columns(conn, entry.name);
    if (!remote) return std::unexpected(remote.error());
    if (remote->empty()) continue;
    auto local = table_columns(conn, entry.name);
    if (!local) return std::unexpected(local.error());
    const std::string qt = quote_ident(entry.name);
    const std::string qpk = quote_ident(entry.primary_key);
    // Stays empty when rows are immutable or either side lacks updated_at; a matching primary key
    // is then enough. Otherwise the remote time must be at least the local one, so a locally newer
    // row is counted and a tie is not.
    std::string time_cond;
    if (entry.mutable_rows && contains(*local, "updated_at") && contains(*remote, "updated_at"))
      time_cond = " AND COALESCE(julianday(r.\"updated_at\"), 0.0) >= COALESCE(julianday(m.\"updated_at\"), 0.0)";
    std::string nk_clause;
    if (entry.natural_key) {
      auto parts = split_natural_key(*entry.natural_key);
      bool all = std::all_of(parts.begin(), parts.end(),
                             [&](const std::string& p) { return contains(*local, p) && contains(*remote, p); });
      // Built only when both sides have every key column, since naming an absent one would fail
      // the statement.
      if (all) {
        std::vector<std::string> eqs;
        for (const auto& p : parts) eqs.push_back("r." + quote_ident(p) + " = m." + quote_ident(p));
        nk_clause = fmt::format(" OR EXISTS (SELECT 1 FROM remote_db.{} r WHERE {})", qt, join(eqs, " AND "));
      }
    }
    std::string prefix;
    // The registry's filter, turned to the local side: rows it keeps out of the exchange are not
    // counted as missing.
    if (entry.merge_filter) prefix = "(" + entry.merge_filter("m", "main") + ") AND ";
    auto n = count(conn, fmt::format("SELECT COUNT(*) FROM main.{} m WHERE {}NOT ( EXISTS (SELECT 1 FROM remote_db.{} r "
                                     "WHERE r.{} = m.{}{}){})",
                                     qt, prefix, qt, qpk, qpk, time_cond, nk_clause));
    if (!n) return std::unexpected(n.error());
    if (*n > 0) {
      qm::log::info(kSyncLogTarget, "local rows missing from the remote snapshot table={} rows={}", entry.name, *n);
      total += *n;
    }
  }
  return total;
}

}  // namespace qm::sync
