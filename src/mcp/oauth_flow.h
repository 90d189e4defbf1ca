#pragma once
// One sign-in between its start and its completion: what the completion needs to exchange the
// code, and the loopback listener that waits for the browser. The verifier, the state and the
// client secret live here only, in memory. Dropping the flow closes its listener's port.

#include <memory>
#include <optional>
#include <string>

#include "agent-core/mcp/oauth/callback.h"
#include "agent-core/mcp/oauth/flow.h"

namespace qm::mcp {

struct OAuthFlow {
  oauth::PreparedAuthorization prepared;
  oauth::OAuthDiscovery discovery;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::unique_ptr<oauth::CallbackListener> listener;
};

}  // namespace qm::mcp
