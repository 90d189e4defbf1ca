#pragma once
// The call path of one connection: requests that may take long (tool calls, resource reads,
// prompt fetches) with the server's time limits and progress, the input rounds a server may
// ask for before it answers, the cancellation a dropped call owes the server, and the error
// kinds the model reads when a call fails.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "agent-core/mcp/client.h"

namespace qm::mcp {

// ---- cancellation ---------------------------------------------------------------------------

inline constexpr const char* kCancelledByUser = "cancelled by user";

// Covers one request from its send until its answer. Released while still armed (the caller
// stopped waiting), it tells the server "notifications/cancelled" with "cancelled by user",
// once, from a background job: the release never waits. A notice that cannot be sent is
// logged at debug level and otherwise dropped.
class McpCallCancelGuard {
 public:
  using Sender = std::function<McpResult<void>(const std::string& method, Json params)>;
  McpCallCancelGuard(Sender send, Json request_id);
  ~McpCallCancelGuard();
  McpCallCancelGuard(const McpCallCancelGuard&) = delete;
  McpCallCancelGuard& operator=(const McpCallCancelGuard&) = delete;

  void disarm() { armed_ = false; }

 private:
  Sender send_;
  Json request_id_;
  bool armed_ = true;
};

// ---- progress -------------------------------------------------------------------------------

// Receives each progress notification of a call: the server, the tool and the params as sent.
using McpProgressCallback =
    std::function<void(const std::string& server, const std::string& tool, const Json& params)>;

struct McpProgressContext {
  std::string server_name;
  std::string tool_name;
  McpProgressCallback on_progress;  // may be empty
};

// Sends one request with the server's limits (none: no limit but the token) and waits for its
// answer. With `subscribe`, each progress notification of the request reaches the context's
// callback before this returns, also those that arrive together with the answer.
McpResult<Json> send_request_with_progress(const McpClient& peer, const std::string& method, Json params,
                                           const std::optional<McpCallLimits>& limits, bool subscribe,
                                           const McpProgressContext& context, const CancellationToken& token);

// ---- input rounds ---------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxInputRounds = 10;

struct McpInputRoundState {
  std::uint64_t rounds = 0;
  std::uint32_t state_only_rounds = 0;
};

struct McpInputRoundOutcome {
  std::optional<Json> input_responses;  // an object in key order; absent rather than empty
  std::optional<std::string> request_state;
};

// True for an answer that asks for input before the server can answer ("resultType"
// "input_required").
bool is_input_required(const Json& result);

// Handles one input-required answer: counts the round (the 10th fails), answers its input
// requests in key order, or pauses before a round that only carries a request state.
McpResult<McpInputRoundOutcome> handle_server_request(const Json& result, McpInputRoundState& state,
                                                      const McpConnectionBuilder* handler,
                                                      const CancellationToken& token);

// ---- calls ----------------------------------------------------------------------------------

// One server's connection as a turn's calls see it.
struct McpToolConnection {
  McpClient peer;
  std::string server_name;
  std::optional<McpCallLimits> limits;
  // The handler record whose elicitation handler and roots source answer input rounds; none
  // makes every input round fail.
  const McpConnectionBuilder* handler = nullptr;
};
McpToolConnection tool_connection(const McpClient& peer, std::string server_name,
                                  std::optional<McpCallLimits> limits);

// "tools/call" with the server's limits, progress to `on_progress` and the input rounds.
McpResult<Json> call_mcp_tool(const McpToolConnection& connection, const std::string& tool, Json arguments,
                              McpProgressCallback on_progress, const CancellationToken& token);
// The same without waiting: `done` gets what call_mcp_tool would return, exactly once. An answer
// is checked on the connection's reader, where `done` and `on_progress` then run (so both must
// be short and never block); an answer that asks for input goes on from a background job,
// which runs the further rounds as call_mcp_tool does and then calls `done`.
void call_mcp_tool_async(const McpToolConnection& connection, const std::string& tool, Json arguments,
                         McpProgressCallback on_progress, const CancellationToken& token,
                         std::function<void(McpResult<Json>)> done);
// "resources/read" with the server's limits and the input rounds; no progress.
McpResult<Json> read_mcp_resource(const McpToolConnection& connection, const std::string& uri,
                                  const CancellationToken& token);
// "prompts/get" with the input rounds; no progress.
McpResult<Json> fetch_prompt(const McpToolConnection& connection, const std::string& name,
                             const std::optional<std::map<std::string, std::string>>& arguments,
                             const CancellationToken& token);

// ---- error kinds ----------------------------------------------------------------------------

struct McpSchemaError {
  enum class Kind { NotFound, ReadError } kind = Kind::ReadError;
  std::string server, tool, detail;
  std::string text() const;
};

struct McpCallError {
  enum class Kind { UnknownTool, CallFailed, Blocked, TimedOut, AuthRequired } kind = Kind::CallFailed;
  std::string server, tool, detail;  // UnknownTool keeps the name in `tool`
  std::uint64_t secs = 0;
  std::string text() const;
};

struct McpResourceError {
  enum class Kind { UnknownServer, Blocked, TimedOut, ReadFailed } kind = Kind::ReadFailed;
  std::string server, uri, detail;
  std::uint64_t secs = 0;
  std::string text() const;
};

// A failed call or read as the model reads it: a time-out names the limit's whole seconds,
// everything else carries the failure's own text.
McpCallError to_call_error(const McpError& error, const std::string& server, const std::string& tool);
McpResourceError to_resource_error(const McpError& error, const std::string& server, const std::string& uri);

}  // namespace qm::mcp
