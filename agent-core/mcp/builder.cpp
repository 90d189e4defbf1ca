// The connection builder and the call limits: plain values, no I/O.
#include "agent-core/mcp/client.h"

namespace qm::mcp {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Starts a chain with one message. The chain runs from the outermost message to the root cause.
McpError McpError::make(std::string message, Kind kind) {
  McpError e;
  e.kind = kind;
  e.chain.push_back(std::move(message));
  return e;
}

// Returns a copy with the new message in front; kind, code and limit carry over, so a wrapped
// timeout is still recognized as a timeout.
McpError McpError::wrap(std::string outer) const {
  McpError e = *this;
  e.chain.insert(e.chain.begin(), std::move(outer));
  return e;
}

std::string McpError::short_form() const { return chain.empty() ? std::string() : chain.front(); }

// Joins from the outside in: wrapping "refused" with "connect" reads "connect: refused".
std::string McpError::full() const {
  std::string out;
  for (const auto& m : chain) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

// The same values derive_call_limits gives when nothing is set: 30 s per request, 600 s in total,
// and progress restarts the request timeout.
McpCallLimits default_call_limits() {
  return McpCallLimits{milliseconds(seconds(30)), milliseconds(seconds(600)), true};
}

McpCallLimits derive_call_limits(std::optional<std::uint64_t> tool_call_timeout_secs,
                                 std::optional<std::uint64_t> max_tool_call_duration_secs,
                                 std::optional<bool> reset_timeout_on_progress) {
  // Seconds beyond a century are no limit in practice; capping keeps the milliseconds finite.
  auto secs = [](std::uint64_t s) {
    constexpr std::uint64_t kCap = 100ull * 365 * 24 * 3600;
    // The cap is 3,153,600,000 s, about 3.15e12 ms, which fits a 64-bit count; the comparison is
    // made before the cast to a signed type.
    return milliseconds(seconds(static_cast<std::int64_t>(s < kCap ? s : kCap)));
  };
  McpCallLimits l;
  l.reset_on_progress = reset_timeout_on_progress.value_or(true);
  // A timeout of 0 leaves both durations at their struct defaults, even when a maximum duration is
  // given; only the progress flag is carried over.
  if (tool_call_timeout_secs && *tool_call_timeout_secs == 0) return l;
  l.request_timeout = secs(tool_call_timeout_secs.value_or(30));
  const std::uint64_t total = max_tool_call_duration_secs.value_or(600);
  // A maximum of 0 leaves just the total at its default, while the request timeout above still
  // applies.
  if (total != 0) l.max_total_duration = secs(total);
  return l;
}

// Advertises a feature only when its handler is set, so the server is not invited to send requests
// nobody answers.
Json McpConnectionBuilder::capabilities() const {
  Json caps = Json::object();
  if (roots_provider) caps["roots"] = Json::object();
  if (elicitation_handler) caps["elicitation"] = Json{{"form", Json::object()}, {"url", Json::object()}};
  return caps;
}

// Reads the builder as it is now, so providers and version must be set before this is called.
Json McpConnectionBuilder::initialize_params() const {
  return Json{{"protocolVersion", protocol_version},
              {"capabilities", capabilities()},
              {"clientInfo", Json{{"name", client_name}, {"version", client_version}}}};
}

McpConnectionBuilder new_connection_builder(std::string server_name,
                                            std::shared_ptr<McpNotificationCallback> callback) {
  McpConnectionBuilder b;
  b.server_name = std::move(server_name);
  b.notification_callback = std::move(callback);
  return b;
}

// Sets the client name as well as the version, replacing a name set earlier.
McpConnectionBuilder with_client_version(McpConnectionBuilder builder, std::string version) {
  builder.client_name = kClientName;
  builder.client_version = std::move(version);
  return builder;
}

McpConnectionBuilder with_roots_provider(McpConnectionBuilder builder,
                                         std::shared_ptr<McpRootsProvider> provider) {
  builder.roots_provider = std::move(provider);
  return builder;
}

McpConnectionBuilder with_limits(McpConnectionBuilder builder, McpLimits limits) {
  builder.limits = limits;
  return builder;
}

const char* to_string(ListingStopReason reason) {
  switch (reason) {
    case ListingStopReason::PageLimit: return "PageLimit";
    case ListingStopReason::ItemLimit: return "ItemLimit";
    case ListingStopReason::RepeatedCursor: return "RepeatedCursor";
    case ListingStopReason::OversizedCursor: return "OversizedCursor";
  }
  // Reached only for a value outside the enum.
  return "?";
}

}  // namespace qm::mcp
