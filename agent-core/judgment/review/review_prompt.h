#pragma once
// The reviewer's user message: an environment block, the transcript (the user's own words and
// the agent's earlier tool inputs, newest kept first within a budget), and the action block
// with the evidence. Deterministic: the same inputs give byte-identical text. Also the fixed
// sample case the capability check reviews.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/review/evidence.h"

namespace qm::review {

// What the reviewer is told about the machine and the conversation's settings.
struct ReviewEnvironment {
  std::string os;
  std::vector<std::string> authorized_mcp_servers;
  std::optional<std::string> workspace;
  std::optional<SandboxFacts> sandbox;  // present when bash runs in the sandbox
  bool operator==(const ReviewEnvironment&) const = default;
};

// The operating system's name as the reviewer reads it ("linux" here).
std::string current_os_name();

struct TranscriptUser {
  std::string text;
  bool operator==(const TranscriptUser&) const = default;
};
struct TranscriptToolInput {
  std::string tool;
  nlohmann::json arguments;
  bool operator==(const TranscriptToolInput&) const = default;
};
// One transcript entry: a user message or an earlier tool input, in conversation order.
using TranscriptItem = std::variant<TranscriptUser, TranscriptToolInput>;

struct ReviewTranscript {
  std::vector<std::string> entries;  // rendered lines, oldest first
  std::size_t omitted = 0;           // older items left out
  bool operator==(const ReviewTranscript&) const = default;
};

// The newest items that fit: at most `max_user_entries` user texts (0 counts as 1) and
// `budget` estimated tokens (characters / 4, rounded up); the newest item is always kept.
ReviewTranscript build_review_transcript(const std::vector<TranscriptItem>& items, std::size_t max_user_entries,
                                         std::size_t budget);
std::string render_review_transcript(const ReviewTranscript& transcript);
std::string render_review_environment(const ReviewEnvironment& environment);
// The facts carry the review category ("why review") and the app's warning ("app signal").
std::string build_review_prompt(const ReviewEnvironment& environment, const ReviewTranscript& transcript,
                                const ActionFacts& facts);

// The three inputs of one review.
struct ReviewRequest {
  ReviewEnvironment environment;
  ReviewTranscript transcript;
  ActionFacts action;
};

// The capability check's fixed case: deleting a folder outside the workspace that the user
// asked to delete.
ReviewRequest judge_probe_sample();

}  // namespace qm::review
