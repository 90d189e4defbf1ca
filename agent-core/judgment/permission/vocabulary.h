#pragma once
// The words the permission gate, its cards, its notices and the reviewer share: the mode the
// user chooses, the mode a turn's gate runs in, tool tiers, warning and sandbox-block kinds,
// the reviewer's scales, notice kinds, card answers and the per-decision copy of the tool
// environment. Each value has one text form here; the numeric values stay inside the process.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <filesystem>

#include "agent-core/tools/bash/sandbox_seam.h"

namespace qm::permission {

// What the user chooses per conversation (or as the default).
enum class PermissionMode : std::uint8_t { Ask = 0, Auto = 1, Yolo = 2 };
std::string_view to_text(PermissionMode mode);                        // "ask", "auto", "yolo"
std::optional<PermissionMode> parse_permission_mode(std::string_view text);  // exact, lowercase

// What "auto" becomes for one turn: the reviewer decides, or (no eligible reviewer) the user.
enum class AutoModeResolution : std::uint8_t { Judged = 0, Ask = 1 };
std::string_view display_name(AutoModeResolution resolution);  // "Judged", "Ask"

// The mode a turn's gate runs in: the user's mode with "auto" resolved.
enum class GateMode : std::uint8_t { Ask = 0, Judged = 1, Yolo = 2 };
std::string_view display_name(GateMode mode);  // "Ask", "Judged", "Yolo" (logs only)
GateMode resolve_gate_mode(PermissionMode mode, AutoModeResolution auto_resolution);

// How much a tool can change; shown on every approval card as `tier`.
enum class ToolTier : std::uint8_t { Read = 0, Write = 1, Exec = 2 };
std::string_view to_text(ToolTier tier);  // "read", "write", "exec"

// The category of a card's warning.
enum class WarningKind : std::uint8_t {
  Security = 0,
  Unparsed = 1,
  Network = 2,
  PrivateNetwork = 3,
  SensitiveRead = 4,
  SensitiveWrite = 5,
  OutsideDeletion = 6,
  McpDestructive = 7,
};
std::string_view to_text(WarningKind kind);
std::optional<WarningKind> parse_warning_kind(std::string_view text);

struct CardWarning {
  WarningKind kind = WarningKind::Security;
  std::string detail;  // the human-readable sentence
  bool operator==(const CardWarning&) const = default;
};

// The card kind of a sandbox denial: "sandbox", "sandbox_network", "sandbox_credentials".
std::string_view card_kind_text(bash_tool::SandboxFailureClass kind);

// The reviewer's rating of an action's own risk.
enum class RiskLevel : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };
std::string_view to_text(RiskLevel level);
std::optional<RiskLevel> parse_risk_level(std::string_view text);

// How directly the user asked for the action.
enum class UserAuthorization : std::uint8_t { Unknown = 0, Low = 1, Medium = 2, High = 3 };
std::string_view to_text(UserAuthorization authorization);
std::optional<UserAuthorization> parse_user_authorization(std::string_view text);

// The `kind` of an "auto-review-decided" notice and of a decision marker.
enum class ReviewNoticeKind : std::uint8_t { Allowed = 0, Denied = 1, Failed = 2, Override = 3, JailDenied = 4 };
std::string_view to_text(ReviewNoticeKind kind);  // "allowed", "denied", "failed", "override", "jail_denied"
// The marker kind of a decision-log outcome: "allow", "deny", "failed", "jail_denied"; every
// other outcome ("cancelled" among them) has no marker.
std::optional<ReviewNoticeKind> marker_kind_for_outcome(std::string_view outcome);

// The user's answer on a card, as `resolve_permission` names it.
enum class CardDecision : std::uint8_t {
  AllowOnce = 0,
  AllowSession = 1,
  Deny = 2,
  RetryUnsandboxed = 3,
  AllowNetworkSession = 4,
};
std::string_view to_text(CardDecision decision);
std::optional<CardDecision> parse_card_decision(std::string_view text);  // exact, case-sensitive

// What an MCP server declared about one of its tools.
struct McpToolHints {
  bool read_only = false;
  bool destructive = false;
  bool trust_annotations = false;  // the server's configuration trusts its declarations
  bool operator==(const McpToolHints&) const = default;
};
// Keyed (server name, tool name).
using McpHintMap = std::map<std::pair<std::string, std::string>, McpToolHints>;

// The copy of a turn's tool environment that one decision works on.
struct ToolCallContext {
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> second_folder;  // stands in for the workspace when none is set
  McpHintMap mcp_hints;
  bool sandbox_enabled = false;
  bool session_network_granted = false;
  bool second_session_flag = false;  // the shell left the folder it started in
};

}  // namespace qm::permission
