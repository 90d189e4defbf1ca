/*
 * Translates the permission enums to and from their fixed texts and settles which gate mode
 * applies. Most conversions share two helpers that use an enumerator's numeric value as the index
 * into a text table, so a table and its enum must keep the same order, counted from zero. Parsing
 * gives none for an unknown text, while the switch-based functions fall back to a default.
 */
#include "agent-core/judgment/permission/vocabulary.h"

#include <array>

namespace qm::permission {

namespace {

// The position of the match becomes the enumerator: "auto" is at index 1 of the modes and yields
// the value 1. The comparison is exact and case-sensitive, so "Auto" gives none.
template <typename E, std::size_t N>
std::optional<E> parse_by_table(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// An enum value beyond the table gives an empty view instead of reading past the array. The views
// point at string literals, so callers may keep them.
template <std::size_t N>
std::string_view text_at(const std::array<std::string_view, N>& texts, std::size_t index) {
  return index < N ? texts[index] : std::string_view{};
}

// Reordering or inserting a text here shifts the meaning of those after it, in both directions. An
// array size larger than its list would compile and leave empty entries, which an empty input
// would then match.
constexpr std::array<std::string_view, 3> kPermissionModes{"ask", "auto", "yolo"};
constexpr std::array<std::string_view, 3> kToolTiers{"read", "write", "exec"};
constexpr std::array<std::string_view, 8> kWarningKinds{"security",       "unparsed",        "network",
                                                        "private_network", "sensitive_read",  "sensitive_write",
                                                        "outside_deletion", "mcp_destructive"};
constexpr std::array<std::string_view, 4> kRiskLevels{"low", "medium", "high", "critical"};
// Not interchangeable with the risk levels although three words recur: "low" is index 0 there and
// 1 here, after "unknown".
constexpr std::array<std::string_view, 4> kAuthorizations{"unknown", "low", "medium", "high"};
constexpr std::array<std::string_view, 5> kNoticeKinds{"allowed", "denied", "failed", "override", "jail_denied"};
constexpr std::array<std::string_view, 5> kCardDecisions{"allow-once", "allow-session", "deny", "retry-unsandboxed",
                                                         "allow-network-session"};

}  // namespace

std::string_view to_text(PermissionMode mode) { return text_at(kPermissionModes, static_cast<std::size_t>(mode)); }
std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  return parse_by_table<PermissionMode>(kPermissionModes, text);
}

std::string_view display_name(AutoModeResolution resolution) {
  return resolution == AutoModeResolution::Judged ? "Judged" : "Ask";
}

std::string_view display_name(GateMode mode) {
  switch (mode) {
    case GateMode::Ask: return "Ask";
    case GateMode::Judged: return "Judged";
    case GateMode::Yolo: return "Yolo";
  }
  return "Ask";
}

// Ask and Yolo pass straight through and ignore the second argument; it matters for Auto alone,
// which becomes Judged when so resolved and Ask otherwise. A value outside the enum also ends at
// Ask, so nothing reaches Yolo except an explicit Yolo.
GateMode resolve_gate_mode(PermissionMode mode, AutoModeResolution auto_resolution) {
  switch (mode) {
    case PermissionMode::Ask: return GateMode::Ask;
    case PermissionMode::Yolo: return GateMode::Yolo;
    case PermissionMode::Auto:
      return auto_resolution == AutoModeResolution::Judged ? GateMode::Judged : GateMode::Ask;
  }
  return GateMode::Ask;
}

std::string_view to_text(ToolTier tier) { return text_at(kToolTiers, static_cast<std::size_t>(tier)); }

std::string_view to_text(WarningKind kind) { return text_at(kWarningKinds, static_cast<std::size_t>(kind)); }
std::optional<WarningKind> parse_warning_kind(std::string_view text) {
  return parse_by_table<WarningKind>(kWarningKinds, text);
}

// Uses a switch rather than a table, so the order of this enum does not matter here; an unlisted
// value gets the file-system text.
std::string_view card_kind_text(bash_tool::SandboxFailureClass kind) {
  switch (kind) {
    case bash_tool::SandboxFailureClass::Filesystem: return "sandbox";
    case bash_tool::SandboxFailureClass::Network: return "sandbox_network";
    case bash_tool::SandboxFailureClass::Credentials: return "sandbox_credentials";
  }
  return "sandbox";
}

std::string_view to_text(RiskLevel level) { return text_at(kRiskLevels, static_cast<std::size_t>(level)); }
std::optional<RiskLevel> parse_risk_level(std::string_view text) {
  return parse_by_table<RiskLevel>(kRiskLevels, text);
}

std::string_view to_text(UserAuthorization authorization) {
  return text_at(kAuthorizations, static_cast<std::size_t>(authorization));
}
std::optional<UserAuthorization> parse_user_authorization(std::string_view text) {
  return parse_by_table<UserAuthorization>(kAuthorizations, text);
}

std::string_view to_text(ReviewNoticeKind kind) { return text_at(kNoticeKinds, static_cast<std::size_t>(kind)); }

// Outcome words differ from the texts in kNoticeKinds: "allow" maps to the kind written as
// "allowed", and passing "allowed" itself gives none. No outcome leads to the "override" text's
// kind either, so "override" gives none.
std::optional<ReviewNoticeKind> marker_kind_for_outcome(std::string_view outcome) {
  if (outcome == "allow") return ReviewNoticeKind::Allowed;
  if (outcome == "deny") return ReviewNoticeKind::Denied;
  if (outcome == "failed") return ReviewNoticeKind::Failed;
  if (outcome == "jail_denied") return ReviewNoticeKind::JailDenied;
  return std::nullopt;
}

std::string_view to_text(CardDecision decision) {
  return text_at(kCardDecisions, static_cast<std::size_t>(decision));
}
std::optional<CardDecision> parse_card_decision(std::string_view text) {
  return parse_by_table<CardDecision>(kCardDecisions, text);
}

}  // namespace qm::permission
