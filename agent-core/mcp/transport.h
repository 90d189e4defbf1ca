#pragma once
// The byte side of a connection: a child's standard streams or streamable HTTP. A transport
// hands every message it reads to the session, and tells it once when the connection ended.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/mcp/client.h"

namespace qm::mcp::detail {

// A request's message: "id", "jsonrpc", "method" and, unless null, "params"; with
// `progress_token`, params (made an object if they are none) carry the id as
// "_meta"."progressToken".
Json request_message(std::int64_t id, const std::string& method, Json params, bool progress_token);
// The text of request_message()'s dump() (no newline) appended to `out`, written without the
// tree; false, with `out` unspecified, when some text is not UTF-8 or params carry a "_meta"
// of their own (the caller then builds the message).
bool write_request_text(std::string& out, std::int64_t id, const std::string& method, const Json& params,
                        bool progress_token);

class Transport {
 public:
  struct Sink {
    std::function<void(Json message)> message;
    // The messages of one read, in order, each as soon as it is read, then the read's end: the
    // requests they answer are woken together at the end, once all of them are handled. Each
    // is handled before the next is parsed, so that a read's messages reuse one another's
    // memory. A transport without such reads hands each to `message`.
    std::function<void(Json message)> message_of_read;
    std::function<void()> read_ended;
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
  // The same, with the send also ending at `deadline` as if `token` were cancelled then. A
  // transport that only waits when the server stops reading makes that bounded token only for
  // such a wait, so that the common send costs no timer entry.
  virtual McpResult<void> send(const Json& message, const CancellationToken& token, rt::Deadline deadline) {
    if (deadline == rt::kNoDeadline) return send(message, token);
    return send(message, token.child(deadline));
  }
  // Sends the request request_message() builds from these parts, on this thread. A transport
  // that writes text may write it straight from the parts instead.
  virtual McpResult<void> send_request(std::int64_t id, const std::string& method, const Json& params,
                                       bool progress_token, const CancellationToken& token, rt::Deadline deadline) {
    return send(request_message(id, method, params, progress_token), token, deadline);
  }
  // The send of an asynchronous request: `sent` gets what send() would return, once. A
  // transport whose send waits for the server (an HTTP request waits for its answer's status)
  // sends from a reader of its own and reads the answer there, so that one thread can start
  // many requests; the others send here, on the caller's thread. The answer may reach the sink
  // before `sent` runs.
  virtual void send_async(const Json& message, const CancellationToken& token, rt::Deadline deadline,
                          std::function<void(McpResult<void>)> sent) {
    sent(send(message, token, deadline));
  }
  // True when send_async sends on the caller's thread (as the default above does): the
  // caller may then call send() directly instead.
  virtual bool sends_in_place() const { return true; }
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
// Reads one message text into JSON; a batch (array) is split by the caller. A text that is not
// JSON is skipped; one nested too deeply to read safely closes the connection with
// too_deep_error(), as an oversized one does.
enum class Unreadable { NotJson, TooDeep };
std::expected<Json, Unreadable> parse_message(std::string_view text);
McpError too_deep_error();

}  // namespace qm::mcp::detail
