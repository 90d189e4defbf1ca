#pragma once
// The reviewer's fixed rule set: the system message of every review and capability check, and
// the version text every decision record stores so a decision can be traced to its rules.

#include <string_view>

namespace qm::review {

extern const std::string_view JUDGE_SYSTEM_PROMPT;
inline constexpr std::string_view JUDGE_RULESET_VERSION = "auto-review-2026-11-06.1";

}  // namespace qm::review
