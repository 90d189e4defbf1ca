/*
 * Turns the user's answer to a waiting MCP question into an outcome and hands it to the broker
 * that holds the question.
 */
#include "src/commands/mcp/elicitation.h"

namespace qm::commands::mcp_elicitation {

bool resolve_mcp_elicitation(qm::mcp::ElicitationBroker& broker, const std::string& request_id,
                             const std::string& action, std::optional<nlohmann::json> content) {
  using Action = qm::mcp::ElicitationOutcome::Action;
  qm::mcp::ElicitationOutcome outcome;
  if (action == "accept") {
    outcome.action = Action::Accept;
    // `content` is a by-value parameter, so its JSON can be moved out without touching the
    // caller's copy.
    outcome.content = content ? std::move(*content) : nlohmann::json();
  } else if (action == "decline") {
    outcome.action = Action::Decline;
  } else if (action == "cancel") {
    outcome.action = Action::Cancel;
  } else {
    // The match is exact, so "Accept" also ends here, before the broker has been called.
    throw commands::CommandError("Unknown elicitation action: " + action);
  }
  return broker.resolve_pending_elicitation(request_id, std::move(outcome));
}

namespace ipc {

nlohmann::ordered_json resolve_mcp_elicitation(commands::Call& call) {
  auto& broker = call.state<qm::mcp::ElicitationBroker>("broker");
  auto request_id = call.arg<std::string>("requestId");
  auto action = call.arg<std::string>("action");
  // The converter returns the JSON unchanged, so an object, a string or a number passes through
  // without a check of its shape.
  auto content = call.opt_arg("content", [](const nlohmann::json& v) { return v; });
  return mcp_elicitation::resolve_mcp_elicitation(broker, request_id, action, std::move(content));
}

}  // namespace ipc
}  // namespace qm::commands::mcp_elicitation
