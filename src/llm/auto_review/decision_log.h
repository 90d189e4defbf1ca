#pragma once
// The auto-review decision log: "auto_review_decisions.db" in the application-data folder, a
// small SQLite file of its own with one table `decisions`, one row per review and per sandbox
// refusal in the Judged mode. It feeds the per-call markers and the "run anyway" override.
// Every operation opens its own connection and closes it; callers run them off the IPC threads
// (the gate on the background executor, the commands on the command executor). The newest 5000 rows survive
// each append.
//
// The gate writes with write_decision_in_background after each review; the commands list and
// override; deleting a conversation calls delete_conversation_decisions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent-core/judgment/review/outcome_records.h"
#include "src/db/sqlite/db.h"

namespace qm::auto_review {

using review::DecisionRecord;

inline constexpr std::int64_t MAX_DECISIONS = 5000;
inline constexpr const char* kDecisionLogFile = "auto_review_decisions.db";

// A failure of the log, its text the context and cause joined by ": " ("open /x/y.db: ...").
class DecisionLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Read-write, the folder and the table created when missing.
std::unique_ptr<db::Connection> open_decision_log(const std::filesystem::path& path);
// Read-only use; none when the file is missing (nothing is created).
std::unique_ptr<db::Connection> open_decision_log_read_only(const std::filesystem::path& path);

// Inserts the row and prunes to the newest MAX_DECISIONS, in one transaction.
void append_decision(const std::filesystem::path& path, const DecisionRecord& record);
// The conversation's rows, oldest first (ties by id); empty when the file or table is missing.
std::vector<DecisionRecord> list_decisions(const std::filesystem::path& path, const std::string& conversation_id);
// Rows removed; 0 when the file is missing.
std::int64_t delete_conversation_decisions(const std::filesystem::path& path, const std::string& conversation_id);
// Sets outcome_source "human_override" and overridden_at now; false when no row changed or the
// file is missing.
bool mark_decision_overridden(const std::filesystem::path& path, const std::string& decision_id);

// Appends on a background job and logs a failure as
// "🛡️ [auto_review] Decision log write failed: {error}"; the caller does not wait.
void write_decision_in_background(std::filesystem::path path, DecisionRecord record);

}  // namespace qm::auto_review
