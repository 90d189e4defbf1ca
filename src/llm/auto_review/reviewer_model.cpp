/*
 * Settles which model judges auto-mode actions and tests whether it can. A configured choice wins
 * over the conversation's model. The choice then goes to the probe, which hands the shared cache a
 * key and a callback; the capability check runs solely through that callback. Nothing is kept here
 * between calls.
 */
#include "src/llm/auto_review/reviewer_model.h"

#include <chrono>

#include <fmt/format.h>

#include "agent-core/judgment/review/verdict.h"
#include "platform/json/strict.h"
#include "src/services/logger.h"
#include "src/db/catalog/model_choice.h"
#include "src/llm/auto_review/model_judge_client.h"

namespace qm::auto_review {
namespace {

constexpr std::string_view kReviewerModelLogTarget = "quillmere_desktop_lib::auto_review";

review::JudgeProbeResult run_check(const ModelChoice& reviewer, const rt::CancellationToken& cancel) {
  auto client = std::make_shared<ModelJudgeClient>(reviewer);
  const std::string label = client->label();
  qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] Probing {} as the auto-mode judge", label);
  const auto start = std::chrono::steady_clock::now();
  // The extras to try depend on provider type and API style, and the check gets them beside the
  // base options.
  auto candidates = review::judge_extra_candidates(reviewer.provider_type, reviewer.api_style);
  auto result = review::check_judge_capability(client, review::base_probe_options(), candidates, cancel);
  if (result.eligible) {
    // The time covers building the candidates and the whole check, on a clock that wall-clock
    // changes don't move.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& o = result.options;
    qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] {} is eligible as the judge ({:.1f}s, temperature {}, max_tokens {}, extra {})",
                  label, secs, o.temperature ? json::format_float(*o.temperature) : std::string("omitted"),
                  o.max_tokens, o.extra ? o.extra->dump() : std::string("none"));
  } else {
    qm::log::warn(kReviewerModelLogTarget, "🛡️ [auto_review] {} is not eligible as the judge ({}): {}", label,
                  review::cause_name(result.cause), result.message);
  }
  // An ineligible result is returned like an eligible one, so callers must test `eligible` before
  // using `options`.
  return result;
}

}  // namespace

ModelChoice resolve_auto_review_model(db::Connection& conn, const ModelChoice& conversation_model) {
  if (auto configured = catalog::load_model_choice_setting(conn, kAutoReviewModelKey)) {
    qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] classifier: configured {} / {}", configured->provider_type,
                  configured->model_id);
    return *configured;
  }
  return conversation_model;
}

std::string judge_key_for(const ModelChoice& reviewer) {
  return review::judge_cache_key(reviewer.provider_type, reviewer.model_id, reviewer.base_url);
}

review::JudgeProbeResult probe_auto_review_judge(const ModelChoice& reviewer, const rt::CancellationToken& cancel) {
  // The callback uses the token the cache passes in, not `cancel` directly. It holds `reviewer` by
  // reference, so it must not run after this call returns.
  return review::probe_judge_cached(review::judge_probe_cache(), judge_key_for(reviewer), cancel,
                                    [&reviewer](const rt::CancellationToken& token) { return run_check(reviewer, token); });
}

}  // namespace qm::auto_review
