/*
 * Turns the user's reaction to a pending question into an outcome and hands it to the broker. The
 * action and the size of the answers are checked before the broker is called, so a rejected call
 * can be sent again for the same request id.
 */
#include "src/commands/questions/questions.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qm::commands::questions {
namespace {

using agent::tools::AskUserStatus;

// Counts question ids as well as typed text and selected options: id "q1", text "yes" and
// selections "a" and "bc" make 2 + 3 + 3 = 8 bytes.
std::size_t answer_bytes(const std::vector<llm::AskUserAnswer>& answers) {
  std::size_t total = 0;
  for (const auto& a : answers) {
    total += a.question_id.size() + (a.text ? a.text->size() : 0);
    for (const auto& s : a.selected) total += s.size();
  }
  return total;
}

}  // namespace

bool resolve_ask_user(llm::AskUserBroker& broker, const std::string& request_id, const std::string& action,
                      std::vector<llm::AskUserAnswer> answers) {
  llm::AskUserOutcome outcome;
  if (action == "submit") outcome.status = AskUserStatus::Answered;
  else if (action == "discuss") outcome.status = AskUserStatus::Discuss;
  else if (action == "decline") outcome.status = AskUserStatus::Declined;
  else throw commands::CommandError("Unknown ask_user action: " + action);
  // A declined question drops its answers unmeasured, so declining cannot fail on size; "discuss"
  // keeps them and is held to the limit.
  if (outcome.status != AskUserStatus::Declined) {
    if (const std::size_t size = answer_bytes(answers); size > kMaxAnswerBytes)
      throw commands::CommandError(
          fmt::format("Answers are too large ({} bytes, limit {} bytes). Shorten the typed answers.", size,
                      kMaxAnswerBytes));
    outcome.answers = std::move(answers);
  }
  return broker.resolve_pending_ask_user(request_id, std::move(outcome));
}

namespace ipc {

nlohmann::ordered_json resolve_ask_user(commands::Call& call) {
  auto& broker = call.state<llm::AskUserBroker>("broker");
  auto request_id = call.arg<std::string>("requestId");
  auto action = call.arg<std::string>("action");
  // A call without "answers" counts as an empty list.
  auto answers = call.opt_arg<std::vector<llm::AskUserAnswer>>("answers").value_or(std::vector<llm::AskUserAnswer>{});
  return questions::resolve_ask_user(broker, request_id, action, std::move(answers));
}

}  // namespace ipc
}  // namespace qm::commands::questions
