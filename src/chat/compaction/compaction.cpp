/*
 * Decides whether a conversation has outgrown its model's context window and, if it has, stores
 * one row that stands for the older part. The background job ends up in compact_conversation,
 * which claims the conversation, loads its active branch and newest earlier row, and measures that
 * row plus the entries from its first kept message on. Past the threshold a cut is sought in that
 * slice; the part before it becomes a picture archive when the model takes images and one can be
 * drawn, otherwise a written summary. Both ways are also given the previous row, since the slice
 * normally starts after what that row replaced. The set of claimed conversations is process-wide
 * and has its own mutex.
 */
#include "src/chat/compaction/compaction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "agent-core/providers/text_util.h"
#include "platform/runtime/jobs.h"
#include "src/chat/aux_models/aux_models.h"
#include "src/chat/compaction/compaction_archive.h"
#include "src/chat/title.h"
#include "src/db/conversations/compactions.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/steps.h"
#include "src/llm/capabilities.h"
#include "src/llm/llm.h"
#include "src/services/logger.h"

namespace qm::chat {

namespace {

// Two replies stored in quick succession start two runs; the one that measured the older
// branch could finish last and leave the older cut as the newest row. One run per
// conversation at a time: a second one ends at once.
class RunningCompactions {
 public:
  bool claim(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Test and claim are one step under the lock: insert reports false when the id is already
    // there, so two threads can't both win.
    return running_.insert(id).second;
  }
  void release(const std::string& id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> running_;
};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
RunningCompactions& running_compactions() {
  static RunningCompactions r;
  return r;
}

// Holds a claim for a scope, so early returns and exceptions give it back too. `id` must stay
// declared before `held`, because members are initialized in that order and `held` reads `id`. The
// destructor releases just a claim that was won; otherwise a losing run would free the winner's. A
// copy would release twice, hence the deleted copy operations.
struct RunClaim {
  std::string id;
  bool held = false;
  explicit RunClaim(std::string conversation) : id(std::move(conversation)), held(running_compactions().claim(id)) {}
  ~RunClaim() {
    if (held) running_compactions().release(id);
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
};

std::uint64_t saturating_u64(double v) {
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0)) return 0;
  // The bound lies just below 2^64 (about 1.845e19); converting a double beyond the integer's
  // range is undefined behaviour.
  if (v >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::expected<std::string, std::string> write_summary(db::Connection& conn, const ModelChoice& conversation_model,
                                                      std::span<const CompactionEntry> compacted,
                                                      const std::optional<db::Compaction>& previous,
                                                      const rt::CancellationToken& job,
                                                      std::chrono::milliseconds limit) {
  const ModelChoice model = qm::chat::resolve_tiny_model(conn, conversation_model);
  // Long tool texts are shortened before rendering to keep the prompt bounded, and markers are off
  // because they serve the page renderer, not a summary model.
  const auto prepared = prepare_entries(compacted, ElisionLimits{});
  const std::string transcript = render_transcript(prepared, false);
  std::optional<std::string> previous_summary;
  if (previous) previous_summary = previous->summary;
  std::vector<llm::ModelMessage> messages(2);
  messages[0].role = "system";
  messages[0].content = std::string(SUMMARY_SYSTEM_PROMPT);
  messages[1].role = "user";
  messages[1].content = build_summary_prompt(transcript, previous_summary);

  // The child token ends with the job or at the deadline, whichever comes first.
  const rt::CancellationToken token = job.child(rt::deadline_in(limit));
  auto answer = llm::run_one_shot_completion(model, messages, token);
  // The causes are told apart before the answer is looked at, so the error names the timeout or
  // the exit instead of whatever the aborted request returned. An answer is dropped too if the
  // deadline has passed by this check.
  if (token.timed_out())
    return std::unexpected(fmt::format("summary request timed out after {} ms", limit.count()));
  if (job.is_cancelled()) return std::unexpected(std::string("cancelled at exit"));
  if (!answer) return std::unexpected(answer.error());
  const std::string_view trimmed = providers::trim_unicode(answer->content);
  // An empty summary would stand for the older history on every later turn and the model
  // would lose it for good; nothing is written instead, and the next reply tries again.
  if (trimmed.empty()) return std::unexpected(std::string("the summary model returned an empty answer"));
  return clamp_summary(trimmed);
}

}  // namespace

std::uint64_t compaction_threshold(std::uint64_t window) {
  // For a window of 128000, 15% is 19200, above the minimum, so the threshold is 108800. For
  // 32000, 15% is just 4800, so 16384 is reserved and the threshold is 15616.
  const std::uint64_t reserve = std::max(saturating_u64(std::floor(static_cast<double>(window) * 0.15)),
                                         kMinCompactionReserve);
  // Comparing first keeps the unsigned subtraction from wrapping. With a threshold of 0 any total
  // counts as due, and the cut point alone decides.
  return reserve >= window ? 0 : window - reserve;
}

std::uint64_t estimate_entries_tokens(std::span<const CompactionEntry> entries) {
  std::uint64_t sum = 0;
  // Rounding up happens per entry, as in find_cut_point, so three entries of 5 characters count 6
  // tokens, while their joined 15 characters would count 4.
  for (const auto& e : entries) sum += estimate_compaction_text_tokens(e.text);
  return sum;
}

// Adds up entries from the newest back until the budget is met, then moves further back to the
// nearest user text, so the tail can grow but never falls below the budget. With token counts user
// 5000, assistant 10000, user 3000, assistant 9000, assistant 12000 and a budget of 20000, the sum
// reaches 21000 at index 3 and the cut lands on index 2, leaving a tail of 24000.
std::optional<std::size_t> find_cut_point(std::span<const CompactionEntry> slice, std::uint64_t budget) {
  const std::size_t n = slice.size();
  if (n == 0) return std::nullopt;
  std::uint64_t sum = 0;
  std::optional<std::size_t> j;
  for (std::size_t i = n; i-- > 0;) {
    sum += estimate_compaction_text_tokens(slice[i].text);
    if (sum >= budget) {
      j = i;
      break;
    }
  }
  // Either the whole slice is below the budget, or it takes the very first entry to meet it and
  // nothing would be left to compact.
  if (!j || *j == 0) return std::nullopt;
  // Index 0 is left out because a cut there compacts nothing. Starting the tail at a user text
  // keeps a reply's tool calls, results and text on the same side of the cut.
  for (std::size_t k = *j; k >= 1; --k) {
    if (slice[k].kind == CompactionEntryKind::UserText) return k;
  }
  return std::nullopt;
}

std::vector<CompactionEntry> build_compaction_transcript(db::Connection& conn, const std::vector<db::Message>& branch) {
  std::vector<CompactionEntry> entries;
  for (const auto& m : branch) {
    if (m.sender_type == "user") {
      entries.push_back({m.id, m.content, std::nullopt, CompactionEntryKind::UserText});
      continue;
    }
    // Messages of other senders add nothing to the transcript or to the token count.
    if (m.sender_type != "assistant" && m.sender_type != "model") continue;
    try {
      for (auto& call : db::load_message_tool_calls(conn, m.id)) {
        entries.push_back({m.id, call.tool_input.value_or(""), call.tool_name, CompactionEntryKind::ToolInput});
        // A call without a stored output contributes its input alone.
        if (call.tool_output)
          entries.push_back({m.id, std::move(*call.tool_output), call.tool_name, CompactionEntryKind::ToolOutput});
      }
    } catch (const std::exception&) {
      // That message contributes its text only.
    }
    // A reply that consists of tool calls alone adds no blank assistant entry. The trimming is for
    // this test; the stored text goes in as it is.
    if (!providers::trim_unicode(m.content).empty())
      entries.push_back({m.id, m.content, std::nullopt, CompactionEntryKind::AssistantText});
  }
  return entries;
}

std::expected<void, std::string> compact_conversation(state::AppState& st, const std::string& conversation_id,
                                                      const rt::CancellationToken& job,
                                                      std::chrono::milliseconds summary_limit) {
  if (!st.db.main) return std::unexpected(std::string("no database"));
  // Held until the function returns, so it covers the summary request and the insert as well.
  RunClaim claim(conversation_id);
  if (!claim.held) {
    qm::log::debug(kCompactionTarget, "📦 [compaction] a run for {} is already under way", conversation_id);
    return {};
  }
  auto conn = st.db.main->acquire();
  auto model = resolve_conversation_model(*conn, conversation_id);
  if (!model) return std::unexpected(model.error());
  // Without a capabilities source this stays empty, which leads to the default window and to the
  // written summary.
  llm::ModelCapabilities caps;
  if (st.capabilities) caps = llm::lookup_model_capabilities(*st.capabilities, model->provider_type, model->model_id);

  std::vector<CompactionEntry> entries;
  std::optional<db::Compaction> previous;
  try {
    entries = build_compaction_transcript(*conn, db::load_branch_messages(*conn, conversation_id, std::nullopt, std::nullopt));
    if (entries.empty()) return {};
    // Read under the claim, so no other run in this process can insert a newer row for this
    // conversation between this read and the insert below.
    previous = db::load_latest_compaction(*conn, conversation_id);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // Entries before the previous row's first kept message are already represented by that row. If
  // that message is not on the active branch, start stays 0 and the whole branch is measured.
  std::size_t start = 0;
  if (previous) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].message_id == previous->first_kept_message_id) {
        start = i;
        break;
      }
    }
  }
  const std::span<const CompactionEntry> slice(entries.data() + start, entries.size() - start);
  // What stands for the older history takes up context too, so it counts toward the total.
  const std::uint64_t previous_tokens = previous ? estimate_compaction_tokens(*previous, model->provider_type) : 0;
  const std::uint64_t total = previous_tokens + estimate_entries_tokens(slice);
  // A positive reported length is used as it is and an unreported one becomes 128000. A reported
  // zero or negative length becomes 0, which makes the threshold 0.
  const std::uint64_t window = caps.max_context_length && *caps.max_context_length > 0
                                   ? static_cast<std::uint64_t>(*caps.max_context_length)
                                   : (caps.max_context_length ? 0 : kDefaultContextWindow);
  if (total < compaction_threshold(window)) return {};

  const auto cut = find_cut_point(slice);
  if (!cut) {
    qm::log::info(kCompactionTarget, "📦 [compaction] no valid cut point for {} (single long turn)", conversation_id);
    return {};
  }
  // The cut is an index into the slice, not into `entries`.
  const std::span<const CompactionEntry> compacted = slice.first(*cut);
  db::NewCompaction row;
  row.conversation_id = conversation_id;
  // The cut entry is a user text, so this names a user message, and the next run starts its slice
  // there.
  row.first_kept_message_id = slice[*cut].message_id;
  // Clamped while still unsigned, so a huge total can't turn negative in the signed column.
  row.tokens_before = static_cast<std::int64_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::int64_t>::max()));

  // Unknown image support counts as none.
  if (caps.supports_vision.value_or(false)) {
    const auto prepared = prepare_entries(compacted, ElisionLimits{});
    const std::string source = merge_archive_source(previous, render_transcript(prepared, true));
    // Drawing the frames here proves the text needs them; only the text is stored, and loading
    // draws the same frames again.
    if (auto archive = snapcompact::build_snapcompact_archive(source, model->provider_type)) {
      const std::size_t frames = archive->frames.size();
      row.summary = fmt::format(
          "Conversation history before this point was archived as {} bitmap frames (snapcompact): the frames are a "
          "verbatim visual archive of the earlier transcript. Text slices from the archive's chronological edges "
          "follow; {} characters of the middle were dropped by the frame budget.",
          frames, archive->chars_dropped);
      row.method = "snapcompact";
      // A failure to serialize or insert ends the run with an error; it does not fall back to the
      // written summary.
      try {
        row.archive_json = snapcompact::to_json(snapcompact::without_frames(*archive));
        db::insert_compaction(*conn, row);
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
      qm::log::info(kCompactionTarget, "📦 [compaction] snapcompact archived {} items ({} frames) for {}", *cut, frames,
                    conversation_id);
      return {};
    }
  }

  // Reached when the model takes no images or no archive could be drawn; the row's common fields
  // are already filled in.
  auto summary = write_summary(*conn, *model, compacted, previous, job, summary_limit);
  if (!summary) return std::unexpected(summary.error());
  row.summary = std::move(*summary);
  row.method = "soft";
  try {
    db::insert_compaction(*conn, row);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  qm::log::info(kCompactionTarget, "📦 [compaction] soft summary recorded for {} ({} tokens before, ~{} summary tokens)",
                conversation_id, row.tokens_before, kSummaryTokenBudget);
  return {};
}

void run_compaction_task(state::AppState st, std::string conversation_id, const rt::CancellationToken& job,
                         std::chrono::milliseconds summary_limit) {
  std::expected<void, std::string> result;
  // Catches what compact_conversation lets through, such as an exception while the connection is
  // acquired, so that it ends as the same warning as a returned error.
  try {
    result = compact_conversation(st, conversation_id, job, summary_limit);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  if (!result) qm::log::warn(kCompactionTarget, "📦 [compaction] skipped for {}: {}", conversation_id, result.error());
}

void spawn_compaction_task(state::AppState st, std::string conversation_id) {
  // The closure owns the state and the id because the job can outlive the caller.
  rt::app_jobs().spawn(
      [st = std::move(st), id = std::move(conversation_id)](const rt::CancellationToken& job) {
        run_compaction_task(st, id, job);
      },
      "qm-compaction");
}

}  // namespace qm::chat
