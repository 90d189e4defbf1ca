#pragma once
// Compaction of long conversations: after a reply is stored, the conversation's active branch
// is measured and, past the model's threshold, everything before a user message that keeps at
// least 20,000 estimated tokens verbatim is replaced, for later turns, by a picture archive of
// the older transcript (when the model takes images) or by a summary that the small auxiliary
// model writes. Messages are never changed: a `compactions` row names the first message sent
// verbatim and carries what stands for the rest.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/cancel.h"
#include "src/chat/compaction/compaction_transcript.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"
#include "src/state/app_state.h"

namespace qm::chat {

inline constexpr std::string_view kCompactionTarget = "quillmere_desktop_lib::commands::chat::compaction";

inline constexpr std::uint64_t kDefaultContextWindow = 128000;
inline constexpr std::uint64_t kMinCompactionReserve = 16384;
inline constexpr std::uint64_t kVerbatimTailTokens = 20000;
inline constexpr std::uint64_t kSummaryTokenBudget = 16384;

// A summary request that has not ended by then is given up: a provider that never answers must
// not hold a task for ever.
inline constexpr std::chrono::seconds kSummaryTimeLimit{120};

// Window minus the larger of 15% of it and 16,384 tokens; 0 when the reserve fills the window.
std::uint64_t compaction_threshold(std::uint64_t window);

std::uint64_t estimate_entries_tokens(std::span<const CompactionEntry> entries);

// Position (in the slice) of the user entry where the verbatim tail begins: the tail holds at
// least `budget` estimated tokens and at least one entry before it is compacted. None when the
// slice is too short, or when no user text lies in reach (a single long turn).
std::optional<std::size_t> find_cut_point(std::span<const CompactionEntry> slice,
                                          std::uint64_t budget = kVerbatimTailTokens);

// The transcript of the active branch, oldest first: each user message, then each assistant or
// model message's tool calls and results and its text. Tool calls that cannot be read are left
// out for that message.
std::vector<CompactionEntry> build_compaction_transcript(db::Connection& conn, const std::vector<db::Message>& branch);

// Measures the conversation and writes a compaction row when it is due. Success covers every
// case that writes nothing (below the threshold, no cut point, another run of the same
// conversation under way). `job` carries the application's exit; the summary request is also
// given up after `summary_limit`.
std::expected<void, std::string> compact_conversation(state::AppState& st, const std::string& conversation_id,
                                                      const rt::CancellationToken& job = rt::CancellationToken(),
                                                      std::chrono::milliseconds summary_limit = kSummaryTimeLimit);

// The detached run after a stored reply: failures are logged as "skipped", nothing is reported.
void run_compaction_task(state::AppState st, std::string conversation_id, const rt::CancellationToken& job,
                         std::chrono::milliseconds summary_limit = kSummaryTimeLimit);

// Starts `run_compaction_task` as a job of the application's group (exit cancels it).
void spawn_compaction_task(state::AppState st, std::string conversation_id);

}  // namespace qm::chat
