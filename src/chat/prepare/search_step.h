#pragma once
// The web-search step of a chat turn: a small model decides whether the user's text needs a
// search and with which words, the search runs over the engines, and the decision and the
// results are stored beside the user message and announced to the interface.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "platform/runtime/cancel.h"
#include "src/chat/prepare/request.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"
#include "src/web_search/search.h"

namespace qm::chat::search_step {

struct SearchOutcome {
  // With a search and no web tool for the model: every hit's URL, to be fetched for it.
  std::vector<std::string> hit_urls;
  std::optional<std::string> search_result_id;
  // With a search and a web tool: the formatted results, for appending to the user text.
  std::optional<std::string> context;
};

// What the small model answers.
struct SearchDecisionAnswer {
  bool search_needed = false;
  std::optional<std::string> query;
  std::string reasoning;
};

inline constexpr std::chrono::seconds kDecisionTimeLimit{30};

// The decision from the model's answer text: one JSON object {"search_needed", "query",
// "reasoning"}, alone or inside a fenced block or other prose. Errors name what is wrong.
std::expected<SearchDecisionAnswer, std::string> read_decision_answer(std::string_view answer);

struct SearchStepInput {
  std::string conversation_id;
  std::string content;
  providers::ModelChoice model;  // the conversation model
  std::string user_message_id;
  bool model_can_fetch = false;
};

// Never fails: every failure is logged and gives an outcome without hits and context. `cancel`
// ends the decision and the search early (the turn's stop, the program's exit).
SearchOutcome process_web_search(const state::AppState& st, const std::shared_ptr<AppHandle>& app,
                                 const SearchStepInput& in, const rt::CancellationToken& cancel,
                                 const web_search::PageSources& sources);

// The step as a turn runs it: with search on, the decision and search for the request's text,
// ended early by the turn's stop or by `job` (the program's exit); otherwise the empty outcome.
// `model_can_fetch`: the turn offers the model its own web tools (builtin-web-fetch or
// builtin-web-search among its tools).
SearchOutcome run_turn_search(const chat::ChatRequest& r, bool model_can_fetch,
                              const std::optional<rt::CancellationToken>& job);

}  // namespace qm::chat::search_step
