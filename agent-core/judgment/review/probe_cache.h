#pragma once
// Whether a model can serve as the reviewer, asked once per process and judge key: the
// capability check reviews a built-in sample action with the model, trying the provider's
// candidate parameter sets in turn; the first that yields a verdict gives the model's
// JudgeOptions. Results (eligible or not, with a cause) are cached process-wide; concurrent
// requests for one key wait for one check.
//
// The main application's probe (src/llm/auto_review/reviewer_model.h) runs
// probe_judge_cached with a check over its model judge client; the status command drops an
// entry for a fresh check; raise_cached_max_tokens keeps a bound a real review had to raise.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/engine.h"
#include "platform/runtime/cancel.h"

namespace qm::review {

// Why a model cannot review, in one word the interface can turn into advice.
enum class JudgeProbeCause : std::uint8_t {
  Unauthorized = 0,
  NotFound = 1,
  RateLimited = 2,
  Unreachable = 3,
  Rejected = 4,
  OutputBudget = 5,
  NoVerdict = 6,
  Cancelled = 7,
};
// "unauthorized", "notFound", "rateLimited", "unreachable", "rejected", "outputBudget",
// "noVerdict", "cancelled"
std::string_view cause_name(JudgeProbeCause cause);

// A provider failure message read for its cause: an HTTP status 400-599 first (the number after
// "http"/"status" [+ "code"] wins), then phrase lists; "rejected" when nothing matches. Only the
// first five causes come out of it.
JudgeProbeCause classify_judge_failure(std::string_view message);

struct JudgeProbeResult {
  bool eligible = false;
  JudgeOptions options;  // eligible: the options that worked
  JudgeProbeCause cause = JudgeProbeCause::Rejected;  // ineligible
  std::string message;                                 // ineligible: for the user

  static JudgeProbeResult eligible_with(JudgeOptions options);
  static JudgeProbeResult ineligible(JudgeProbeCause cause, std::string message);
  bool operator==(const JudgeProbeResult&) const = default;
};

inline constexpr std::string_view kProbeCancelledMessage = "The capability check was cancelled.";

// provider type, U+001F, model id, U+001F, base URL (empty when none). The API key and style
// are not part of it.
std::string judge_cache_key(std::string_view provider_type, std::string_view model_id,
                            const std::optional<std::string>& base_url);

class JudgeProbeCache {
 public:
  std::optional<JudgeProbeResult> get(const std::string& key) const;
  void insert(const std::string& key, JudgeProbeResult result);
  void remove(const std::string& key);

  // The single-flight permit of one key, created on first use and kept.
  class KeyLock;
  std::shared_ptr<KeyLock> key_lock(const std::string& key);

 private:
  mutable std::mutex results_mu_;
  std::map<std::string, JudgeProbeResult, std::less<>> results_;
  std::mutex locks_mu_;
  std::map<std::string, std::shared_ptr<KeyLock>, std::less<>> locks_;
};

// The process-wide cache, created empty on first use and never dropped.
JudgeProbeCache& judge_probe_cache();

// Raises the max_tokens of the key's cached Eligible entry to `bound` when lower; true when it
// changed the entry.
bool raise_cached_max_tokens(JudgeProbeCache& cache, const std::string& key, std::uint32_t bound);

using JudgeCheck = std::function<JudgeProbeResult(const rt::CancellationToken&)>;

// The cached answer, or the check's (stored unless `cancel` fired). A request cancelled while it
// waits for another request's check answers "cancelled" at once.
JudgeProbeResult probe_judge_cached(JudgeProbeCache& cache, const std::string& key, const rt::CancellationToken& cancel,
                                    const JudgeCheck& check);

// The base options of a check: temperature 0.0, 60 s per attempt, no extra, 256 tokens.
JudgeOptions base_probe_options();

// Reviews the sample case with every candidate, then once without extra parameters; the first
// verdict (allow or deny alike) makes the model eligible. A call failure with a temperature set
// is retried once without it.
JudgeProbeResult check_judge_capability(const std::shared_ptr<JudgeClient>& client, const JudgeOptions& base,
                                        const std::vector<nlohmann::json>& candidates,
                                        const rt::CancellationToken& cancel);

}  // namespace qm::review
