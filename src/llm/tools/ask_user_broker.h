#pragma once
// The application's ask-user broker: it carries the model's questions to the interface
// ("ask-user-requested") and the user's answer back to the waiting tool call. One broker per
// process; each chat turn that offers the ask_user tool wraps it in an AskUserHandler that
// knows the conversation and the turn's cancellation.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/tools/ask_user/records.h"
#include "platform/events/emitter.h"
#include "platform/runtime/cancel.h"
#include "platform/runtime/request_broker.h"

namespace qm::llm {

using agent::tools::AskUserAnswer;
using agent::tools::AskUserOutcome;
using agent::tools::AskUserQuestion;

class AskUserBroker {
 public:
  explicit AskUserBroker(EventSink emit = {});

  // Registers the questions under a fresh request id, announces them and returns the pending
  // request without waiting. `cancel` is the turn's token: cancelling it ends the wait.
  // `tool_call_id`, when given, names the waiting call in the announcement.
  std::unique_ptr<agent::tools::PendingAskUser> ask(const std::string& conversation_id,
                                                    std::vector<AskUserQuestion> questions,
                                                    const rt::CancellationToken& cancel,
                                                    const std::optional<std::string>& tool_call_id = std::nullopt);

  // Delivers the user's outcome. True only when a request had that id and its waiting side
  // was still listening; every later call for the id answers false.
  bool resolve_pending_ask_user(const std::string& request_id, AskUserOutcome outcome);

  // The "ask-user-requested" payloads of the requests still waiting, oldest first: a page that
  // missed them shows them from these.
  std::vector<std::string> pending_requests() const;

  // How many requests wait for an answer (for checks that nothing outlives its turn).
  std::size_t pending_count() const;

 private:
  rt::RequestBroker<AskUserOutcome> requests_;
};

// The turn's side of the ask_user tool: the broker bound to one conversation and to the turn's
// cancellation token.
class AskUserHandler final : public agent::tools::AskUserHook {
 public:
  AskUserHandler(std::string conversation_id, std::shared_ptr<AskUserBroker> broker, rt::CancellationToken cancel)
      : conversation_id_(std::move(conversation_id)), broker_(std::move(broker)), cancel_(std::move(cancel)) {}

  std::unique_ptr<agent::tools::PendingAskUser> ask(std::vector<AskUserQuestion> questions) override {
    return broker_->ask(conversation_id_, std::move(questions), cancel_);
  }
  std::unique_ptr<agent::tools::PendingAskUser> ask(std::vector<AskUserQuestion> questions,
                                                    const std::string& tool_call_id) override {
    return broker_->ask(conversation_id_, std::move(questions), cancel_, tool_call_id);
  }

 private:
  std::string conversation_id_;
  std::shared_ptr<AskUserBroker> broker_;
  rt::CancellationToken cancel_;
};

}  // namespace qm::llm
