#pragma once
// The byte side of a connection: a child's standard streams or streamable HTTP. A transport
// hands every message it reads to the session, and tells it once when the connection ended.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/mcp/client.h"

namespace qm::mcp::detail {

class Transport {
 public:
  struct Sink {
    std::function<void(Json message)> message;
    // The connection ended (read error, oversized input, end of stream); called once.
    std::function<void(McpError why)> closed;
    // A response stream of the request with this id ended before its answer came (HTTP), with
    // what the server sent instead when that was not a message.
    std::function<void(const Json& id, std::optional<std::string> cause)> stream_ended;
    // The server sent something that is not a message (not JSON, not UTF-8), said as the
    // cause a request that then runs out of time gives.
    std::function<void(std::string what)> fault;
  };

  virtual ~Transport() = default;
  virtual void start(Sink sink) = 0;
  virtual McpResult<void> send(const Json& message, const CancellationToken& token) = 0;
  // Called once initialize was answered, with the negotiated version.
  virtual void on_negotiated(const std::string& protocol_version) { (void)protocol_version; }
  // Called once the handshake is complete.
  virtual void on_initialized() {}
  // Ends the connection; waits for the reading side to stop unless called from it.
  virtual void close() = 0;
};

std::shared_ptr<Transport> make_stdio_transport(const StdioLaunch& launch, const McpLimits& limits,
                                                std::string label, McpError* error);
std::shared_ptr<Transport> make_http_transport(const HttpEndpoint& endpoint, const McpLimits& limits,
                                               std::string label);

// The fault a text that parse_message refused is: not UTF-8, or not JSON.
std::string not_a_message(std::string_view text);
// Reads one message text into JSON; a batch (array) is split by the caller.
std::optional<Json> parse_message(std::string_view text);

}  // namespace qm::mcp::detail
