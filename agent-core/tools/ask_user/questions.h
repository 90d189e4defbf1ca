#pragma once
// The ask_user tool's rules: the model's arguments checked and normalised into questions, the
// user's answers matched back onto them, and the result text the model reads.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/tools/ask_user/records.h"

namespace qm::agent::tools {

// What the result reports for one question; absent parts are not written.
struct AnsweredQuestion {
  std::string id;
  std::string question;
  std::vector<std::string> selected;  // option labels
  std::optional<std::string> free_text;
  std::optional<std::string> note;
  bool skipped = false;
};

// The validated questions in the given order, or the message of the first rule that fails.
std::expected<std::vector<AskUserQuestion>, std::string> validate_ask_user_args(const nlohmann::json& args);

std::vector<AnsweredQuestion> build_answered_questions(const std::vector<AskUserQuestion>& questions,
                                                       const std::vector<AskUserAnswer>& answers);

// The headline line, a line feed and the compact JSON object of the outcome.
std::string compose_ask_user_result(const std::vector<AskUserQuestion>& questions, const AskUserOutcome& outcome);

// Text clean-ups shared by the rules: white-space runs collapsed to single spaces (and trimmed),
// and a block with carriage returns removed and its ends trimmed.
std::string collapse_spacing(std::string_view text);
std::string clean_block(std::string_view text);

}  // namespace qm::agent::tools
