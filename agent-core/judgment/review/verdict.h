#pragma once
// Reading the reviewer's answer: the verdict JSON found in the reply, replies that were cut off,
// the sorting of failed calls into retryable or not, the cleaned failure texts, the text the
// agent gets for a denial, and the extra request parameters that keep a reviewer's reasoning
// short per provider route. All pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/permission/vocabulary.h"

namespace qm::review {

enum class VerdictOutcome : std::uint8_t { Allow = 0, Deny = 1 };
std::string_view to_text(VerdictOutcome outcome);  // "allow", "deny"

struct JudgeVerdict {
  VerdictOutcome outcome = VerdictOutcome::Deny;
  permission::RiskLevel risk_level = permission::RiskLevel::High;
  permission::UserAuthorization user_authorization = permission::UserAuthorization::Unknown;
  std::string rationale;  // at most 300 characters, single blanks
  bool operator==(const JudgeVerdict&) const = default;
};

enum class VerdictParseError : std::uint8_t { NoJsonObject = 0, NoValidOutcome = 1 };
// "the reviewer returned no JSON object", "the reviewer returned no valid outcome"
std::string_view to_text(VerdictParseError error);

// The first JSON object of the answer (reasoning blocks already removed) read as a verdict. A
// "critical" risk always denies; missing or unknown scale values read as high / unknown.
std::expected<JudgeVerdict, VerdictParseError> parse_judge_verdict(std::string_view answer);

// The whole reply ends inside its reasoning, has an empty answer, or leaves its first JSON
// object open.
bool reply_looks_truncated(std::string_view reply);

// "Auto-review blocked this action: ..." with the rationale (or a fallback when empty).
std::string blocked_action_notice(const JudgeVerdict& verdict);

// A failure text fit to show: an HTML error page reduced to a note, white space collapsed,
// at most 300 characters and "…".
std::string sanitize_judge_error(std::string_view message);

// How a failed judge call is treated by the engine.
enum class JudgeErrorClass : std::uint8_t { Transient = 0, Rejected = 1, OutputBudget = 2 };
JudgeErrorClass judge_error_class(std::string_view message);

// Extra request parameters that turn the reviewer's reasoning off or down, first to try first;
// empty for routes without such settings or unknown provider types.
std::vector<nlohmann::json> judge_extra_candidates(std::string_view provider_type,
                                                   const std::optional<std::string>& api_style);

}  // namespace qm::review
