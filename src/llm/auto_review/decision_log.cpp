/*
 * Stores review decisions in one SQLite table and reads them back, with no state held between
 * calls: each operation takes the path and opens its own connection. append_decision adds a
 * redacted row and prunes in the same transaction, and write_decision_in_background wraps it in a
 * posted job. list_decisions uses the opener that creates nothing and rebuilds records by column
 * position. Deleting and overriding test for the file first, because the opener they use would
 * create an empty log.
 */
#include "src/llm/auto_review/decision_log.h"

#include <system_error>

#include "agent-core/judgment/review/redact.h"
#include "platform/runtime/pool.h"
#include "src/services/logger.h"

namespace qm::auto_review {
namespace {

constexpr std::string_view kDecisionLogTarget = "quillmere_desktop_lib::auto_review";

// An existing table is left as it is, so a column added here does not reach files that already
// have one. Apart from the key, the columns without NOT NULL are those that decision_from_row
// reads as optionals.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS decisions ("
    "id TEXT PRIMARY KEY, "
    "created_at INTEGER NOT NULL, "
    "conversation_id TEXT NOT NULL, "
    "tool_call_id TEXT, "
    "tool TEXT NOT NULL, "
    "action TEXT NOT NULL, "
    "source TEXT NOT NULL, "
    "risk_level TEXT, "
    "user_authorization TEXT, "
    "outcome TEXT NOT NULL, "
    "outcome_source TEXT NOT NULL, "
    "rationale TEXT, "
    "duration_ms INTEGER NOT NULL, "
    "model TEXT NOT NULL, "
    "ruleset_version TEXT NOT NULL, "
    "jail_delta TEXT, "
    "overridden_at INTEGER)";

// The order is a contract with decision_from_row, which reads by position: id is 0, outcome is 9,
// overridden_at is 16. Change both together.
constexpr std::string_view DECISION_COLUMNS =
    "id, created_at, conversation_id, tool_call_id, tool, action, source, risk_level, user_authorization, outcome, "
    "outcome_source, rationale, duration_ms, model, ruleset_version, jail_delta, overridden_at";

// The log's own connection settings: no pragma (journal mode and foreign keys as the file has
// them), a 5 s busy time-out.
db::ConnectOptions log_options(bool create) {
  db::ConnectOptions o;
  o.create = create;
  o.foreign_keys = false;
  o.journal_mode = std::nullopt;
  o.busy_timeout = std::chrono::milliseconds(5000);
  return o;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // A failed status query counts as a missing file instead of throwing.
  return !ec && std::filesystem::exists(status);
}

DecisionRecord decision_from_row(const db::Row& row) {
  DecisionRecord r;
  r.id = row.get<std::string>(0);
  r.created_at = row.get<std::int64_t>(1);
  r.conversation_id = row.get<std::string>(2);
  r.tool_call_id = row.get<std::optional<std::string>>(3);
  r.tool = row.get<std::string>(4);
  r.action = row.get<std::string>(5);
  r.source = row.get<std::string>(6);
  r.risk_level = row.get<std::optional<std::string>>(7);
  r.user_authorization = row.get<std::optional<std::string>>(8);
  r.outcome = row.get<std::string>(9);
  r.outcome_source = row.get<std::string>(10);
  r.rationale = row.get<std::optional<std::string>>(11);
  r.duration_ms = row.get<std::int64_t>(12);
  r.model = row.get<std::string>(13);
  r.ruleset_version = row.get<std::string>(14);
  r.jail_delta = row.get<std::optional<std::string>>(15);
  r.overridden_at = row.get<std::optional<std::int64_t>>(16);
  return r;
}

}  // namespace

std::unique_ptr<db::Connection> open_decision_log(const std::filesystem::path& path) {
  // A bare file name has no parent folder to create. A folder that already exists is not an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw DecisionLogError(ec.message());
  }
  std::unique_ptr<db::Connection> conn;
  try {
    conn = db::Connection::open(path.string(), log_options(true));
  } catch (const std::exception& e) {
    throw DecisionLogError("open " + path.string() + ": " + e.what());
  }
  // Runs at each open, so the table is there before the caller's first statement, also in a new
  // file.
  conn->exec_script(kCreateTable);
  return conn;
}

std::unique_ptr<db::Connection> open_decision_log_read_only(const std::filesystem::path& path) {
  if (!file_exists(path)) return nullptr;
  try {
    return db::Connection::open(path.string(), log_options(false));
  } catch (const std::exception& e) {
    throw DecisionLogError("open " + path.string() + " read-only: " + e.what());
  }
}

void append_decision(const std::filesystem::path& path, const DecisionRecord& record) {
  // The action, the rationale and the sandbox note may quote a command or tool input whole;
  // a token in them must not land on disk.
  DecisionRecord r = record;
  // Works on the copy, so the caller's record keeps its full text.
  r.action = review::redact_secrets(r.action);
  if (r.rationale) r.rationale = review::redact_secrets(*r.rationale);
  if (r.jail_delta) r.jail_delta = review::redact_secrets(*r.jail_delta);
  auto conn = open_decision_log(path);
  // Insert and prune take effect together at the commit; if either fails, the table stays as it
  // was.
  db::Transaction tx(*conn, db::Transaction::Mode::Deferred);
  // The values bind by number, so their order must match the column list. A second record with an
  // id already stored violates the primary key and is not added.
  conn->execute(
      "INSERT INTO decisions (id, created_at, conversation_id, tool_call_id, tool, action, source, risk_level, "
      "user_authorization, outcome, outcome_source, rationale, duration_ms, model, ruleset_version, jail_delta, "
      "overridden_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
      r.id, r.created_at, r.conversation_id, r.tool_call_id, r.tool, r.action, r.source, r.risk_level,
      r.user_authorization, r.outcome, r.outcome_source, r.rationale, r.duration_ms, r.model, r.ruleset_version,
      r.jail_delta, r.overridden_at);
  // With 5000 rows stored, an append makes 5001 and the one with the lowest created_at goes; on a
  // tie, the lower id goes. That can be the new row itself, if its created_at is the oldest.
  conn->execute(
      "DELETE FROM decisions WHERE id NOT IN (SELECT id FROM decisions ORDER BY created_at DESC, id DESC LIMIT ?1)",
      MAX_DECISIONS);
  tx.commit();
}

std::vector<DecisionRecord> list_decisions(const std::filesystem::path& path, const std::string& conversation_id) {
  auto conn = open_decision_log_read_only(path);
  if (!conn) return {};
  const std::string sql = "SELECT " + std::string(DECISION_COLUMNS) +
                          " FROM decisions WHERE conversation_id = ?1 ORDER BY created_at, id";
  db::Statement st;
  try {
    st = conn->prepare(sql);
  } catch (const db::DbError& e) {
    // The file can exist without the table, which this opener does not create. SQLite reports that
    // when the statement is prepared, and it is told apart by its message text; other failures are
    // passed on.
    if (std::string_view(e.what()).find("no such table") != std::string_view::npos) return {};
    throw DecisionLogError(std::string("query decisions: ") + e.what());
  }
  st.bind(1, conversation_id);
  std::vector<DecisionRecord> out;
  while (st.step()) out.push_back(decision_from_row(st.row()));
  return out;
}

std::int64_t delete_conversation_decisions(const std::filesystem::path& path, const std::string& conversation_id) {
  if (!file_exists(path)) return 0;
  auto conn = open_decision_log(path);
  return conn->execute("DELETE FROM decisions WHERE conversation_id = ?1", conversation_id);
}

bool mark_decision_overridden(const std::filesystem::path& path, const std::string& decision_id) {
  if (!file_exists(path)) return false;
  auto conn = open_decision_log(path);
  // The id is the key, so at most one row matches. Overriding the same decision again moves
  // overridden_at to the new time and still returns true.
  return conn->execute("UPDATE decisions SET outcome_source = ?1, overridden_at = ?2 WHERE id = ?3", "human_override",
                       review::now_epoch_millis(), decision_id) > 0;
}

void write_decision_in_background(std::filesystem::path path, DecisionRecord record) {
  // The job owns its path and record, so it does not depend on the caller's objects when it runs.
  rt::background_executor().post([path = std::move(path), record = std::move(record)] {
    // The caller has moved on by the time this runs, so a failed write ends as a log line and that
    // decision is not stored.
    try {
      append_decision(path, record);
    } catch (const std::exception& e) {
      qm::log::warn(kDecisionLogTarget, "🛡️ [auto_review] Decision log write failed: {}", e.what());
    }
  });
}

}  // namespace qm::auto_review
