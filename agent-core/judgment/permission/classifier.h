#pragma once
// The requirement of one tool call before it runs: run it, refuse it, ask the user, or (in the
// Judged mode) have the reviewer decide with the facts gathered here. A pure function of the
// call, the turn's tool context and the granted keys, plus reads of the file system and the
// path policy; nothing is stored.

#include "agent-core/judgment/permission/grants.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/judgment/permission/vocabulary.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm::permission {

enum class ToolKind : std::uint8_t { ReadOnly = 0, Mutating = 1, Other = 2 };
ToolKind tool_kind(std::string_view tool);
ToolTier tool_tier(std::string_view tool);

// The short description of a call for cards, notices and logs.
std::string tool_call_subject(std::string_view tool, const nlohmann::json& arguments);

struct BashFacts {
  std::string verdict;  // "allow" or "warn"
  std::optional<std::string> warning;
  bool analyzed = false;
  std::vector<std::string> deletes;
  std::vector<std::string> writes_outside;
  bool operator==(const BashFacts&) const = default;
};

struct PathFacts {
  std::string target;
  std::string boundary;  // "inside_workspace", "outside_workspace", "no_workspace", "relative"
  std::optional<std::string> tier_kind;  // "write_ask" or "read_ask"
  std::optional<std::string> tier_label;
  std::optional<std::string> tier_matched;
  bool operator==(const PathFacts&) const = default;
};

struct NetworkFacts {
  std::string kind = "none";  // "none", "egress", "private_network", "public_fetch"
  std::optional<std::string> detail;
  bool operator==(const NetworkFacts&) const = default;
};

// What the reviewer (or, without one, the card) is told about a call.
struct ActionFacts {
  std::string tool;
  nlohmann::json action;  // the reviewer's view of the arguments
  std::optional<BashFacts> bash;
  std::optional<PathFacts> path;
  NetworkFacts network;
  bool jail_applies = false;
  std::string subject;
  std::optional<CardWarning> warning;
  std::optional<std::string> review_category;
  bool operator==(const ActionFacts&) const = default;
};

struct NoCheck {};
struct Blocked {
  std::string message;
};
struct AskUser {
  std::string subject;
  std::optional<CardWarning> warning;
};
struct ReviewCall {
  ActionFacts facts;
};
using ToolRequirement = std::variant<NoCheck, Blocked, AskUser, ReviewCall>;

ToolRequirement classify_tool_call(GateMode mode, const ToolCallContext& context, std::string_view tool,
                                   const nlohmann::json& arguments, const GrantSet& grants);

ActionFacts compute_action_facts(std::string_view tool, const nlohmann::json& arguments,
                                 const ToolCallContext& context);

// The credential-category match of the first write target of a command that has one.
std::optional<CredentialMatch> first_credential_target(std::string_view command,
                                                       const std::optional<std::filesystem::path>& base);
// The first protected-path message among a command's write targets.
std::optional<std::string> protected_write_reason(std::string_view command,
                                                  const std::vector<std::filesystem::path>& bases);

nlohmann::json reviewer_tool_input(std::string_view tool, const nlohmann::json& arguments);
std::string truncate_for_review(std::string_view text);

}  // namespace qm::permission
