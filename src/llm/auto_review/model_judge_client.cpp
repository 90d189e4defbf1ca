/*
 * Sends one judge request to the configured model and sorts what comes back into a
 * JudgeCallResult. ModelJudgeClient::complete builds a fresh agent for each call, streams it
 * through stream_agent_quiet and checks cancellation, failure and partial answer in that order
 * before it accepts a reply. Failure texts go through classify_judge_call_error, which first looks
 * for the streaming routine's own cut-off notice.
 */
#include "src/llm/auto_review/model_judge_client.h"

#include "agent-core/judgment/review/probe_cache.h"
#include "agent-core/judgment/review/verdict.h"
#include "platform/json/strict.h"
#include "platform/text/ascii.h"
#include "src/services/logger.h"
#include "src/llm/agent_builder.h"
#include "src/llm/agent_streaming.h"
#include "src/llm/llm.h"

namespace qm::auto_review {
namespace {

constexpr std::string_view kModelJudgeClientLogTarget = "quillmere_desktop_lib::auto_review";

// Counts UTF-8 characters, not bytes, so the cut does not split one: for "héllo" and n = 2, pos
// goes 0, 1, 3 and the result is "hé". A byte that cannot start a character counts as one, and the
// min keeps a truncated last character in range.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    pos = std::min(text.size(), pos + len);
  }
  return std::string(text.substr(0, pos));
}

std::string_view class_name(review::JudgeCallResult::Kind kind) {
  using K = review::JudgeCallResult::Kind;
  switch (kind) {
    case K::Transient: return "transient";
    case K::Rejected: return "rejected";
    case K::OutputBudget: return "out of output budget";
    default: return "cancelled";
  }
}

std::string temperature_debug(const std::optional<double>& t) {
  return t ? "Some(" + json::format_float(*t) + ")" : std::string("None");
}

}  // namespace

std::string ModelJudgeClient::label() const { return config_.label(); }

review::JudgeCallResult classify_judge_call_error(std::string_view text) {
  // Both sides are lowered and matched as a substring, so case and surrounding words do not
  // matter.
  if (text::ascii_lower(text).find(text::ascii_lower(llm::kOutputLimitNotice)) != std::string::npos)
    return review::JudgeCallResult::output_budget(std::string(text));
  switch (review::judge_error_class(text)) {
    case review::JudgeErrorClass::OutputBudget: return review::JudgeCallResult::output_budget(std::string(text));
    case review::JudgeErrorClass::Transient: return review::JudgeCallResult::transient(std::string(text));
    case review::JudgeErrorClass::Rejected: break;
  }
  return review::JudgeCallResult::rejected(std::string(text));
}

review::JudgeCallResult ModelJudgeClient::complete(const review::JudgeRequest& request) {
  llm::AgentConfig params;
  params.system_prompt = std::string(request.system);
  params.sampling.temperature = request.temperature;
  params.sampling.max_tokens = request.max_tokens;
  if (request.extra) params.sampling.additional_params = *request.extra;

  auto agent = llm::build_provider_client(config_, params);
  // No request has been sent at this point; the build error itself becomes the result.
  if (!agent) return review::JudgeCallResult::rejected(agent.error());

  const std::string name = label();
  qm::log::debug(kModelJudgeClientLogTarget, "🛡️ [auto_review] Judge request to {} (temperature {}, max_tokens {})", name,
                 temperature_debug(request.temperature), request.max_tokens);

  // The consumer ignores the chunks, since the answer text is kept by the wrapper in
  // stream_agent_response and comes back in content.
  auto outcome = llm::stream_agent_quiet(std::move(*agent), llm::build_user_message(request.user, {}, {}), {},
                                         request.cancel, name, [](std::string, llm::ChunkKind) { return true; });

  review::JudgeCallResult result;
  // Must come first: a cancelled run returns normally with partial content, which would otherwise
  // pass for a full reply.
  if (request.cancel.is_cancelled()) {
    result = review::JudgeCallResult::cancelled();
  } else if (!outcome) {
    result = classify_judge_call_error(outcome.error());
  } else if (outcome->stream_error) {
    // An answer that ended on an error or at the token limit counts as a failure, and its partial
    // content is discarded.
    result = classify_judge_call_error(*outcome->stream_error);
  } else {
    result = review::JudgeCallResult::reply(std::move(outcome->content));
  }

  // A reply is logged by size alone, and a cancelled call is not logged here.
  if (result.kind == review::JudgeCallResult::Kind::Reply) {
    qm::log::debug(kModelJudgeClientLogTarget, "🛡️ [auto_review] Judge response from {} ({} bytes)", name, result.text.size());
  } else if (result.kind != review::JudgeCallResult::Kind::Cancelled) {
    qm::log::info(kModelJudgeClientLogTarget, "🛡️ [auto_review] Judge call to {} failed ({}): {}", name, class_name(result.kind),
                  first_chars(result.text, 300));
  }
  return result;
}

void raise_judge_bound_for_key(const std::string& judge_key, std::uint32_t bound) {
  // Logs just when the cached entry was in fact raised.
  if (review::raise_cached_max_tokens(review::judge_probe_cache(), judge_key, bound))
    qm::log::info(kModelJudgeClientLogTarget, "🛡️ [auto_review] Judge output bound raised to {} tokens for later reviews", bound);
}

}  // namespace qm::auto_review
