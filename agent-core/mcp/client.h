#pragma once
// The MCP client: one running connection to one MCP server, over a child process's standard
// streams or over streamable HTTP. A connection is started from a builder (the client's
// identity and the shared objects that answer the server), runs the handshake, opens the
// tool-list subscription where the server speaks the newest protocol, and then serves
// listings and requests until the last copy of its handle goes or close() is called.
//
// Every wait here ends at its time limit or when its CancellationToken is cancelled; input
// from the server is bounded (kMaxMessageBytes): an oversized message or an endless line or
// event ends the connection with an error, a malformed message is logged and skipped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/cancel.h"

namespace qm::mcp {

using Json = nlohmann::json;
using rt::CancellationToken;

inline constexpr const char* kClientName = "quillmere";
inline constexpr const char* kDefaultClientVersion = "0.1.0";
inline constexpr const char* kProtocolVersion = "2025-11-25";
inline constexpr const char* kNewestProtocolVersion = "2026-07-28";

// ---- errors ---------------------------------------------------------------------------------

// An error with its chain of messages, the outermost first. The short form is the outermost
// message, the full form all of them joined by ": ".
struct McpError {
  enum class Kind { Other, Timeout, Cancelled, Closed, Server };
  Kind kind = Kind::Other;
  std::vector<std::string> chain;
  // For Kind::Server: the JSON-RPC error code the server answered with.
  std::optional<std::int64_t> code;
  // For Kind::Timeout: the limit that ran out.
  std::optional<std::chrono::milliseconds> limit;
  // The HTTP status of a streamable-HTTP answer that refused the request.
  std::optional<long> http_status;

  static McpError make(std::string message, Kind kind = Kind::Other);
  // This error as the cause of a new outer message (the kind is kept).
  McpError wrap(std::string outer) const;
  std::string short_form() const;
  std::string full() const;
};

template <class T>
using McpResult = std::expected<T, McpError>;

// ---- limits ---------------------------------------------------------------------------------

// The per-server limits of long requests (tool calls, reads). An absent limit is no limit.
struct McpCallLimits {
  std::optional<std::chrono::milliseconds> request_timeout;
  std::optional<std::chrono::milliseconds> max_total_duration;
  bool reset_on_progress = true;
};
// 30 s per request, 600 s in total, reset on progress: the limits of a server without config.
McpCallLimits default_call_limits();
// The limits of a configured server: a request limit of 0 switches both limits off; an absent
// key takes its default (30 s, 600 s, true); a total of 0 means no total limit.
McpCallLimits derive_call_limits(std::optional<std::uint64_t> tool_call_timeout_secs,
                                 std::optional<std::uint64_t> max_tool_call_duration_secs,
                                 std::optional<bool> reset_timeout_on_progress);

// Largest message accepted from a server (one stdout line, one SSE event, one HTTP body).
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024 * 1024;

// The connection's own time limits. Each names one wait that must not last for ever.
struct McpLimits {
  std::chrono::milliseconds handshake_timeout{30000};         // initialize answer
  std::chrono::milliseconds subscription_ack_timeout{30000};  // subscriptions/listen ack
  std::chrono::milliseconds listing_request_timeout{30000};   // one page of a listing
  std::chrono::milliseconds http_connect_timeout{30000};      // TCP/TLS connect of a request
  std::size_t max_message_bytes = kMaxMessageBytes;
};

// ---- builder --------------------------------------------------------------------------------

// The manager's object that re-lists a server's tools after a tool-list change.
class McpNotificationCallback {
 public:
  virtual ~McpNotificationCallback() = default;
  virtual void on_tools_list_changed() = 0;
};

// Answers the server's roots/list: the folder to offer, or none.
class McpRootsProvider {
 public:
  virtual ~McpRootsProvider() = default;
  virtual std::optional<std::filesystem::path> root_folder() = 0;
};

class McpElicitationHandler;  // agent-core/mcp/elicitation.h

// The client handler record of one connection: what initialize sends and the shared objects
// that answer the server. Chain the with_ operations, then hand it to a connect function.
struct McpConnectionBuilder {
  std::string server_name;  // a server's name, or what a connection test connects to
  std::string client_name = kClientName;
  std::string client_version = kDefaultClientVersion;
  std::string protocol_version = kProtocolVersion;
  std::shared_ptr<McpNotificationCallback> notification_callback;
  std::shared_ptr<McpRootsProvider> roots_provider;
  std::shared_ptr<McpElicitationHandler> elicitation_handler;  // with_elicitation_handler
  McpLimits limits;
  // The delay that gathers a burst of tool-list changes into one callback.
  std::chrono::milliseconds tool_refresh_delay{500};

  // The "capabilities" object that initialize announces.
  Json capabilities() const;
  // The whole initialize params: protocolVersion, capabilities, clientInfo {name, version}.
  Json initialize_params() const;
};

McpConnectionBuilder new_connection_builder(std::string server_name,
                                            std::shared_ptr<McpNotificationCallback> callback);
McpConnectionBuilder with_client_version(McpConnectionBuilder builder, std::string version);
McpConnectionBuilder with_roots_provider(McpConnectionBuilder builder,
                                         std::shared_ptr<McpRootsProvider> provider);
McpConnectionBuilder with_limits(McpConnectionBuilder builder, McpLimits limits);

// ---- records --------------------------------------------------------------------------------

// What the server reported in its initialize answer.
struct McpServerInfo {
  std::string protocol_version;
  std::optional<std::string> name;     // serverInfo.name
  std::optional<std::string> version;  // serverInfo.version
  Json capabilities = Json::object();
  std::optional<std::string> instructions;
  Json raw = Json::object();  // the whole initialize result
};

// Records of the listings. `raw` keeps the server's object with every field it sent.
struct McpTool {
  std::string name;
  std::optional<std::string> description;
  Json input_schema = Json::object();
  Json raw = Json::object();
};
struct McpResource {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  Json raw = Json::object();
};
struct McpResourceTemplate {
  std::string uri_template;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  Json raw = Json::object();
};
struct McpResourceListing {
  std::vector<McpResource> resources;
  std::vector<McpResourceTemplate> templates;
};

// Why a listing stopped before the server's last page.
enum class ListingStopReason { PageLimit, ItemLimit, RepeatedCursor, OversizedCursor };
const char* to_string(ListingStopReason reason);

inline constexpr std::size_t kMaxListingPages = 100;
inline constexpr std::size_t kMaxListingItems = 2048;
inline constexpr std::size_t kMaxCursorBytes = 65536;

// ---- connecting -----------------------------------------------------------------------------

// How to start a server as a child: exactly this argv, this environment (nothing inherited)
// and this working folder. The child runs in a process group of its own, ended on close.
struct StdioLaunch {
  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
};

// How to reach a server over streamable HTTP. `headers` go on every request; a name that is no
// valid header name or a value with a control byte (other than tab) is skipped.
struct HttpEndpoint {
  std::string url;
  std::map<std::string, std::string> headers;
  std::optional<std::string> bearer_token;
};

// Options of one request.
struct RequestOptions {
  // Ends the wait for the answer; with reset_on_progress each progress notice restarts it.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> max_total;
  bool reset_on_progress = false;
  // When set, the request carries a progress token and each "notifications/progress" of it
  // reaches this callback (its params) while the request waits.
  std::function<void(const Json&)> on_progress;
};

class McpClient {
 public:
  struct State;
  McpClient() = default;  // empty: every request fails with "Transport closed"
  explicit McpClient(std::shared_ptr<State> state) : s_(std::move(state)) {}

  // The server's initialize answer.
  const McpServerInfo& server_info() const;
  const std::string& label() const;
  // Ends the connection (the child's whole process group, or DELETE of the HTTP session).
  // Every pending request fails. Later calls do nothing. The last copy's release does it too.
  void close();
  // A stopped turn's withdrawal: every question of the server still open for the user ends
  // (the server gets a decline); the connection stays up.
  void withdraw_server_requests();
  bool is_closed() const;
  // Why the connection ended, once it has.
  std::optional<McpError> close_reason() const;

  // Sends a request and waits for its answer's result. Without an options timeout the wait is
  // unbounded but for the token.
  McpResult<Json> request(const std::string& method, Json params, const RequestOptions& options,
                          const CancellationToken& token) const;
  // The same without waiting: `done` gets what request() would return, exactly once. It and
  // the options' progress callback run on the thread that settles the request (for an answer,
  // the connection's reader; possibly this one, before the return), so both must be short and
  // never block: the reader answers no other request while they run.
  void request_async(const std::string& method, Json params, const RequestOptions& options,
                     const CancellationToken& token, std::function<void(McpResult<Json>)> done) const;
  // Sends a notification.
  McpResult<void> notify(const std::string& method, Json params) const;
  // The limits the connection was started with.
  McpLimits limits() const;
  // The handler record the connection was started with, or none for an empty client.
  const McpConnectionBuilder* handler() const;

  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<State> s_;
};

// Starts the child and runs the handshake (and the subscription where the server speaks the
// newest protocol). With `prefer_newest`, the initialize request offers "2026-07-28" and accepts
// "2025-11-25" as the fall-back.
McpResult<McpClient> connect_stdio(McpConnectionBuilder builder, const StdioLaunch& launch,
                                   bool prefer_newest, const CancellationToken& token);
McpResult<McpClient> connect_http(McpConnectionBuilder builder, const HttpEndpoint& endpoint,
                                  bool prefer_newest, const CancellationToken& token);

// ---- listings -------------------------------------------------------------------------------

// Every page of tools/list, within the listing limits; each page request bounded by the
// connection's listing_request_timeout. Fails with "Failed to list tools from MCP server".
McpResult<std::vector<McpTool>> list_server_tools(const McpClient& client, std::string_view label,
                                                  const CancellationToken& token);
// The same with every page request bounded by `limits` (a time-out is an error).
McpResult<std::vector<McpTool>> list_server_tools_with_timeout(const McpClient& client,
                                                               std::string_view label,
                                                               const McpCallLimits& limits,
                                                               const CancellationToken& token);
// True when the server's initialize answer names a "resources" capability.
bool server_supports_resources(const McpClient& client);
// Resources and templates; never fails (a failed listing is an empty list and a log line).
McpResourceListing list_server_resources(const McpClient& client, std::string_view label,
                                         const CancellationToken& token);

}  // namespace qm::mcp
