#include "src/llm/auto_review/reviewer_model.h"

#include <chrono>

#include <fmt/format.h>

#include "agent-core/judgment/review/verdict.h"
#include "platform/json/strict.h"
#include "src/services/logger.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/catalog/settings.h"
#include "src/llm/auto_review/model_judge_client.h"

namespace qm::auto_review {
namespace {

constexpr std::string_view kReviewerModelLogTarget = "quillmere_desktop_lib::auto_review";

// The model the setting names through its models row and its provider; none when any read finds
// nothing or fails.
std::optional<ModelConfig> configured_reviewer(db::Connection& conn) {
  try {
    auto model_row_id = catalog::read_setting(conn, kAutoReviewModelKey);
    if (!model_row_id || model_row_id->empty()) return std::nullopt;
    auto model = catalog::load_model(conn, *model_row_id);
    if (!model) return std::nullopt;
    auto provider = catalog::load_provider(conn, model->provider_id);
    if (!provider) return std::nullopt;
    return ModelConfig{provider->provider_type, model->model_id, provider->api_key, provider->base_url,
                       provider->api_style};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

review::JudgeProbeResult run_check(const ModelConfig& reviewer, const rt::CancellationToken& cancel) {
  auto client = std::make_shared<ModelJudgeClient>(reviewer);
  const std::string label = client->label();
  qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] Probing {} as the auto-mode judge", label);
  const auto start = std::chrono::steady_clock::now();
  auto candidates = review::judge_extra_candidates(reviewer.provider_type, reviewer.api_style);
  auto result = review::check_judge_capability(client, review::base_probe_options(), candidates, cancel);
  if (result.eligible) {
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto& o = result.options;
    qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] {} is eligible as the judge ({:.1f}s, temperature {}, max_tokens {}, extra {})",
                  label, secs, o.temperature ? json::format_float(*o.temperature) : std::string("omitted"),
                  o.max_tokens, o.extra ? o.extra->dump() : std::string("none"));
  } else {
    qm::log::warn(kReviewerModelLogTarget, "🛡️ [auto_review] {} is not eligible as the judge ({}): {}", label,
                  review::cause_name(result.cause), result.message);
  }
  return result;
}

}  // namespace

ModelConfig resolve_auto_review_model(db::Connection& conn, const ModelConfig& conversation_model) {
  if (auto configured = configured_reviewer(conn)) {
    qm::log::info(kReviewerModelLogTarget, "🛡️ [auto_review] classifier: configured {} / {}", configured->provider_type,
                  configured->model_id);
    return *configured;
  }
  return conversation_model;
}

std::string judge_key_for(const ModelConfig& reviewer) {
  return review::judge_cache_key(reviewer.provider_type, reviewer.model_id, reviewer.base_url);
}

review::JudgeProbeResult probe_auto_review_judge(const ModelConfig& reviewer, const rt::CancellationToken& cancel) {
  return review::probe_judge_cached(review::judge_probe_cache(), judge_key_for(reviewer), cancel,
                                    [&reviewer](const rt::CancellationToken& token) { return run_check(reviewer, token); });
}

}  // namespace qm::auto_review
