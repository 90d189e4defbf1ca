/*
 * Puts one tool call to the reviewer model and turns the reply, error or stop into a Judgment.
 * judge_action builds the user message once, then loops: run_attempt makes a single client call
 * under its own deadline, and the kind of result decides whether to finish or go round again. Two
 * one-shot allowances, one for a transient failure and one for a larger output bound, are spent
 * separately, and this is what bounds the loop. The duration helpers serve the time-out message
 * here and the records and notices built from a Judgment.
 */
#include "agent-core/judgment/review/engine.h"

#include "agent-core/judgment/review/system_prompt.h"
#include "agent-core/providers/thinking.h"
#include "platform/runtime/jobs.h"

namespace qm::review {
namespace {

using Clock = std::chrono::steady_clock;

// Pads the fraction with leading zeros to `digits` places before trailing zeros are stripped:
// 1,050 ns arrives as whole 1, frac 50, digits 3 and goes through "050" to "1.05", not "1.5".
// `frac` must have no more than `digits` digits, or the unsigned subtraction wraps.
std::string trim_fraction(std::uint64_t whole, std::uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

rt::Deadline deadline_after(std::chrono::nanoseconds d) {
  auto now = Clock::now();
  // Compares with the time that is left before adding, because now + d could overflow for a very
  // long limit; such a limit becomes no deadline.
  if (d >= std::chrono::duration_cast<std::chrono::nanoseconds>(rt::kNoDeadline - now)) return rt::kNoDeadline;
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

// One attempt, on the reviewing thread. Its time limit is a deadline on the attempt's token,
// which the exit cancels too, so the client's call ends at whichever comes first of the limit,
// a stop of the review and the exit; no thread waits beside it.
JudgeCallResult run_attempt(const std::shared_ptr<JudgeClient>& client, const std::string& user,
                            const JudgeOptions& options, std::uint32_t bound, const rt::CancellationToken& cancel) {
  const rt::CancellationToken& exit = rt::app_jobs().token();
  if (exit.is_cancelled()) return JudgeCallResult::cancelled();
  const rt::CancellationToken attempt = cancel.child(deadline_after(options.attempt_timeout));
  // The attempt's token descends from the review's token, not from the exit's, so the exit has to
  // be forwarded to it by this callback.
  auto exiting = exit.on_cancel([attempt] { attempt.cancel(); });
  const JudgeRequest req{JUDGE_SYSTEM_PROMPT, user, options.temperature, bound,
                         options.extra ? &*options.extra : nullptr, attempt};
  JudgeCallResult r;
  try {
    r = client->complete(req);
  } catch (const std::exception& e) {
    // A thrown error becomes a rejection, which judge_action does not retry, unless the checks
    // below find a stop or a passed limit first.
    r = JudgeCallResult::rejected(e.what());
  }
  // A stop of the review outranks the limit (the review's own deadline is a stop too); an
  // answer that came only after the limit is a time-out, as a call that never answered.
  if (cancel.is_cancelled()) return JudgeCallResult::cancelled();
  if (attempt.timed_out())
    return JudgeCallResult::transient("the reviewer timed out after " + format_duration(options.attempt_timeout));
  // With a stop of the review and the time limit ruled out above, the cause left is the exit.
  if (attempt.is_cancelled()) return JudgeCallResult::cancelled();
  return r;
}

}  // namespace

std::string_view failure_kind_name(JudgeFailureKind kind) {
  switch (kind) {
    case JudgeFailureKind::CallFailed: return "unavailable";
    case JudgeFailureKind::NoVerdict: return "unparseable";
    case JudgeFailureKind::OutputBound: return "truncated";
  }
  return "unavailable";
}

JudgeOutcome JudgeOutcome::from_verdict(JudgeVerdict v) {
  JudgeOutcome o;
  o.kind = v.outcome == VerdictOutcome::Allow ? Kind::Allow : Kind::Deny;
  o.verdict = std::move(v);
  return o;
}

JudgeOutcome JudgeOutcome::failed(JudgeFailureKind kind, std::string message) {
  JudgeOutcome o;
  o.kind = Kind::Failed;
  o.failure = JudgeFailure{kind, std::move(message)};
  return o;
}

std::string format_duration(std::chrono::nanoseconds d) {
  // A negative duration is written as "0ns"; the clamp comes before the cast, which would
  // otherwise turn it into a huge unsigned number.
  auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  if (ns >= 1'000'000'000ULL) return trim_fraction(ns / 1'000'000'000ULL, ns % 1'000'000'000ULL, 9) + "s";
  if (ns >= 1'000'000ULL) return trim_fraction(ns / 1'000'000ULL, ns % 1'000'000ULL, 6) + "ms";
  if (ns >= 1'000ULL) return trim_fraction(ns / 1'000ULL, ns % 1'000ULL, 3) + "\u00b5s";
  return std::to_string(ns) + "ns";
}

std::int64_t whole_millis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

Judgment judge_action(const std::shared_ptr<JudgeClient>& client, const JudgeOptions& options,
                      const ReviewEnvironment& environment, const ReviewTranscript& transcript,
                      const ActionFacts& action, const rt::CancellationToken& cancel) {
  const auto start = Clock::now();
  const std::string user = build_review_prompt(environment, transcript, action);
  std::uint32_t attempts = 0;
  std::uint32_t bound = options.max_tokens;
  bool retry_left = true;
  // False when the configured bound is already 2048 or more: a cut-off reply then fails at once,
  // and the bound is never lowered.
  bool raise_left = bound < RAISED_MAX_TOKENS;

  // Captures by reference, so the Judgment reports the attempts and the bound as they stand at the
  // moment of finishing.
  auto finish = [&](JudgeOutcome outcome) {
    return Judgment{std::move(outcome), client->label(),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start), attempts, bound};
  };

  // The longest path: a time-out at 256 tokens spends the retry, a cut-off reply at 256 spends the
  // raise, and the third call at 2048 must settle it, giving attempts 3 and max_tokens 2048.
  for (;;) {
    ++attempts;
    if (cancel.is_cancelled()) return finish(JudgeOutcome::cancelled());
    JudgeCallResult r = run_attempt(client, user, options, bound, cancel);
    using K = JudgeCallResult::Kind;
    switch (r.kind) {
      case K::Cancelled:
        return finish(JudgeOutcome::cancelled());
      case K::Transient:
        if (retry_left) {
          retry_left = false;
          continue;
        }
        return finish(JudgeOutcome::failed(JudgeFailureKind::CallFailed, sanitize_judge_error(r.text)));
      case K::Rejected:
        return finish(JudgeOutcome::failed(JudgeFailureKind::CallFailed, sanitize_judge_error(r.text)));
      case K::OutputBudget:
        if (raise_left) {
          raise_left = false;
          bound = RAISED_MAX_TOKENS;
          continue;
        }
        return finish(JudgeOutcome::failed(JudgeFailureKind::OutputBound, sanitize_judge_error(r.text)));
      case K::Reply: {
        auto answer = providers::extract_thinking_blocks(r.text).answer;
        auto verdict = parse_judge_verdict(answer);
        if (verdict) return finish(JudgeOutcome::from_verdict(std::move(*verdict)));
        // Tested on the raw reply, thinking included, and only once parsing has failed, so a
        // readable verdict counts even if the text around it looks cut off.
        if (reply_looks_truncated(r.text)) {
          if (raise_left) {
            raise_left = false;
            bound = RAISED_MAX_TOKENS;
            continue;
          }
          return finish(JudgeOutcome::failed(JudgeFailureKind::OutputBound, "the reply was cut off by the output bound"));
        }
        return finish(JudgeOutcome::failed(JudgeFailureKind::NoVerdict, std::string(to_text(verdict.error()))));
      }
    }
  }
}

}  // namespace qm::review
