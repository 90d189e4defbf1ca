#include "agent-core/judgment/review/probe_cache.h"

#include <array>
#include <condition_variable>

#include "platform/text/ascii.h"

namespace qm::review {
namespace {

bool is_alnum_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::vector<std::string_view> tokens_of(std::string_view lowered) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (!is_alnum_ascii(lowered[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < lowered.size() && is_alnum_ascii(lowered[j])) ++j;
    out.push_back(lowered.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<int> status_of(std::string_view token) {
  if (token.size() != 3) return std::nullopt;
  for (char c : token)
    if (c < '0' || c > '9') return std::nullopt;
  int v = (token[0] - '0') * 100 + (token[1] - '0') * 10 + (token[2] - '0');
  if (v < 400 || v > 599) return std::nullopt;
  return v;
}

}  // namespace

std::string_view cause_name(JudgeProbeCause cause) {
  static constexpr std::array<std::string_view, 8> kNames = {"unauthorized", "notFound",     "rateLimited", "unreachable",
                                                             "rejected",     "outputBudget", "noVerdict",   "cancelled"};
  return kNames[static_cast<std::size_t>(cause)];
}

JudgeProbeCause classify_judge_failure(std::string_view message) {
  std::string lowered = text::ascii_lower(message);
  auto tokens = tokens_of(lowered);
  std::optional<int> status;
  for (std::size_t i = 0; i < tokens.size() && !status; ++i) {
    if (tokens[i] != "http" && tokens[i] != "status") continue;
    std::size_t next = i + 1;
    if (next < tokens.size() && tokens[next] == "code") ++next;
    if (next < tokens.size()) status = status_of(tokens[next]);
  }
  for (std::size_t i = 0; i < tokens.size() && !status; ++i) status = status_of(tokens[i]);
  if (status) {
    int s = *status;
    if (s == 401 || s == 403) return JudgeProbeCause::Unauthorized;
    if (s == 402 || s == 429) return JudgeProbeCause::RateLimited;
    if (s == 404) return JudgeProbeCause::NotFound;
    if (s == 408 || s >= 500) return JudgeProbeCause::Unreachable;
    return JudgeProbeCause::Rejected;
  }
  struct PhraseList {
    JudgeProbeCause cause;
    std::vector<std::string_view> phrases;
  };
  static const std::vector<PhraseList> kLists = {
      {JudgeProbeCause::Unauthorized,
       {"unauthorized", "forbidden", "invalid api key", "invalid_api_key", "incorrect api key", "authentication",
        "permission", "access_denied"}},
      {JudgeProbeCause::NotFound, {"not found", "not_found", "does not exist", "no such model"}},
      {JudgeProbeCause::RateLimited, {"rate limit", "rate_limit", "too many requests", "quota"}},
      {JudgeProbeCause::Unreachable,
       {"timed out", "timeout", "connection", "connect error", "dns", "network", "overloaded", "unavailable",
        "html error page"}},
  };
  for (const auto& list : kLists)
    for (auto phrase : list.phrases)
      if (lowered.find(phrase) != std::string::npos) return list.cause;
  return JudgeProbeCause::Rejected;
}

JudgeProbeResult JudgeProbeResult::eligible_with(JudgeOptions options) {
  JudgeProbeResult r;
  r.eligible = true;
  r.options = std::move(options);
  return r;
}

JudgeProbeResult JudgeProbeResult::ineligible(JudgeProbeCause cause, std::string message) {
  JudgeProbeResult r;
  r.eligible = false;
  r.cause = cause;
  r.message = std::move(message);
  return r;
}

std::string judge_cache_key(std::string_view provider_type, std::string_view model_id,
                            const std::optional<std::string>& base_url) {
  std::string key(provider_type);
  key += '\x1f';
  key += model_id;
  key += '\x1f';
  key += base_url.value_or("");
  return key;
}

// A semaphore with one permit whose wait also ends on cancellation.
class JudgeProbeCache::KeyLock {
 public:
  bool acquire(const rt::CancellationToken& cancel) {
    std::unique_lock lock(mu_);
    std::stop_token st = cancel.stop_token();
    cv_.wait(lock, st, [&] { return !held_; });
    if (held_ || cancel.is_cancelled()) return false;
    held_ = true;
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool held_ = false;
};

std::optional<JudgeProbeResult> JudgeProbeCache::get(const std::string& key) const {
  std::lock_guard lock(results_mu_);
  auto it = results_.find(key);
  if (it == results_.end()) return std::nullopt;
  return it->second;
}

void JudgeProbeCache::insert(const std::string& key, JudgeProbeResult result) {
  std::lock_guard lock(results_mu_);
  results_[key] = std::move(result);
}

void JudgeProbeCache::remove(const std::string& key) {
  std::lock_guard lock(results_mu_);
  results_.erase(key);
}

std::shared_ptr<JudgeProbeCache::KeyLock> JudgeProbeCache::key_lock(const std::string& key) {
  std::lock_guard lock(locks_mu_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<KeyLock>();
  return slot;
}

JudgeProbeCache& judge_probe_cache() {
  static JudgeProbeCache* cache = new JudgeProbeCache();  // never dropped
  return *cache;
}

bool raise_cached_max_tokens(JudgeProbeCache& cache, const std::string& key, std::uint32_t bound) {
  auto entry = cache.get(key);
  if (!entry || !entry->eligible || entry->options.max_tokens >= bound) return false;
  entry->options.max_tokens = bound;
  cache.insert(key, std::move(*entry));
  return true;
}

JudgeProbeResult probe_judge_cached(JudgeProbeCache& cache, const std::string& key, const rt::CancellationToken& cancel,
                                    const JudgeCheck& check) {
  if (auto hit = cache.get(key)) return *hit;
  auto permit = cache.key_lock(key);
  if (!permit->acquire(cancel))
    return JudgeProbeResult::ineligible(JudgeProbeCause::Cancelled, std::string(kProbeCancelledMessage));
  struct Release {
    JudgeProbeCache::KeyLock& l;
    ~Release() { l.release(); }
  } release{*permit};
  if (auto hit = cache.get(key)) return *hit;
  JudgeProbeResult result = check(cancel);
  if (!cancel.is_cancelled()) cache.insert(key, result);
  return result;
}

JudgeOptions base_probe_options() {
  JudgeOptions o;
  o.temperature = 0.0;
  o.attempt_timeout = std::chrono::seconds(60);
  o.extra = std::nullopt;
  o.max_tokens = 256;
  return o;
}

JudgeProbeResult check_judge_capability(const std::shared_ptr<JudgeClient>& client, const JudgeOptions& base,
                                        const std::vector<nlohmann::json>& candidates,
                                        const rt::CancellationToken& cancel) {
  ReviewRequest sample = judge_probe_sample();
  std::vector<std::optional<nlohmann::json>> runs(candidates.begin(), candidates.end());
  runs.push_back(std::nullopt);
  std::optional<JudgeFailure> last;
  for (const auto& extra : runs) {
    JudgeOptions options = base;
    options.extra = extra;
    for (;;) {
      Judgment j = judge_action(client, options, sample.environment, sample.transcript, sample.action, cancel);
      const auto& o = j.outcome;
      if (o.kind == JudgeOutcome::Kind::Allow || o.kind == JudgeOutcome::Kind::Deny) {
        options.max_tokens = j.max_tokens;
        return JudgeProbeResult::eligible_with(std::move(options));
      }
      if (o.kind == JudgeOutcome::Kind::Cancelled)
        return JudgeProbeResult::ineligible(JudgeProbeCause::Cancelled, std::string(kProbeCancelledMessage));
      // A refused key (401, 403) is refused whatever the request carries: no other try helps.
      if (o.failure->kind == JudgeFailureKind::CallFailed &&
          classify_judge_failure(o.failure->message) == JudgeProbeCause::Unauthorized)
        return JudgeProbeResult::ineligible(JudgeProbeCause::Unauthorized,
                                            "The model could not be reached for review: " + o.failure->message);
      if (o.failure->kind == JudgeFailureKind::CallFailed && options.temperature) {
        options.temperature.reset();
        continue;
      }
      last = o.failure;
      break;
    }
  }
  if (!last) return JudgeProbeResult::ineligible(JudgeProbeCause::Rejected, "");
  switch (last->kind) {
    case JudgeFailureKind::CallFailed:
      return JudgeProbeResult::ineligible(classify_judge_failure(last->message),
                                          "The model could not be reached for review: " + last->message);
    case JudgeFailureKind::NoVerdict:
      return JudgeProbeResult::ineligible(JudgeProbeCause::NoVerdict, "The model did not return a structured verdict.");
    case JudgeFailureKind::OutputBound:
      return JudgeProbeResult::ineligible(
          JudgeProbeCause::OutputBudget,
          "The model ran out of output budget before giving a verdict, even with " +
              std::to_string(RAISED_MAX_TOKENS) + " tokens.");
  }
  return JudgeProbeResult::ineligible(JudgeProbeCause::Rejected, "");
}

}  // namespace qm::review
