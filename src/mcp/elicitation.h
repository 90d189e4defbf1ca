#pragma once
// The application's elicitation broker: it carries a server's question to the interface
// ("mcp-elicitation-requested") and the user's answer back to the connection that waits for
// it. One broker per process, installed in the MCP manager at set-up and handed to every
// connection built afterwards; questions carry the server's name, no conversation.

#include <memory>
#include <string>
#include <vector>

#include "agent-core/mcp/elicitation.h"
#include "platform/events/emitter.h"
#include "platform/runtime/request_broker.h"

namespace qm::mcp {

class ElicitationBroker final : public McpElicitationHandler {
 public:
  explicit ElicitationBroker(EventSink emit = {});

  // Registers the question under a fresh request id, announces it and returns the pending
  // question without waiting. Cancelling `cancel` ends the wait with decline.
  std::unique_ptr<PendingElicitation> elicit(std::string server_name, ElicitationPrompt prompt,
                                             CancellationToken cancel) override;

  // Delivers the user's outcome. True only when a question had that id and its waiting side
  // was still listening; every later call for the id answers false.
  bool resolve_pending_elicitation(const std::string& request_id, ElicitationOutcome outcome);

  // The "mcp-elicitation-requested" payloads of the questions still waiting, oldest first: a
  // page that missed them shows them from these.
  std::vector<std::string> pending_requests() const;

  // How many questions wait for an answer (for checks that nothing outlives its wait).
  std::size_t pending_count() const;

 private:
  rt::RequestBroker<ElicitationOutcome> requests_;
};

}  // namespace qm::mcp
