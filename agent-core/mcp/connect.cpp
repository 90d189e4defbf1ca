// Starting a connection: the transport, the initialize handshake and its protocol version,
// then the tool-list subscription on servers of the newest protocol.

#include "agent-core/mcp/session.h"
#include "platform/log/log.h"
#include "platform/runtime/jobs.h"

namespace qm::mcp {

using detail::Session;
using detail::SubscriptionItem;

// Turns a transport into a running client and forwards that client's calls to its Session. Both
// connect functions hand their transport to start_client, which runs initialize and returns a
// client whose copies share one State. Until State exists, each failure closes the session by
// hand; afterwards ~State closes it when the last copy goes. On the newest protocol the
// subscription is opened before connect returns and is then read by a background job that holds
// the Session but not the State, so the job does not keep a dropped client open. A refused
// subscription is logged and does not fail the connect.
struct McpClient::State {
  std::shared_ptr<Session> session;
  McpServerInfo info;
  std::string label;
  ~State() {
    if (session) session->close(McpError::make("Transport closed", McpError::Kind::Closed));
  }
};

namespace {

constexpr const char* kHandler = "quillmere_agent_core::mcp::handler";
constexpr const char* kSubscriptionIdKey = "io.modelcontextprotocol/subscriptionId";

// server_info() and label() return references, so an empty client needs objects that outlive the
// call to refer to.
const McpServerInfo kNoInfo{};
const std::string kNoLabel;

McpError closed() { return McpError::make("Transport closed", McpError::Kind::Closed); }

// The newest version counts only when it was offered: "2026-07-28" passes with prefer_newest and
// is refused without it. The four older versions pass either way, so a server may answer an offer
// of the newest with an older one.
bool accepted_version(const std::string& v, bool prefer_newest) {
  if (v == kNewestProtocolVersion) return prefer_newest;
  return v == "2025-11-25" || v == "2025-06-18" || v == "2025-03-26" || v == "2024-11-05";
}

std::optional<std::string> text_field(const Json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only the protocol version is required. Other fields of the wrong type are treated as absent, so
// a serverInfo that is a string leaves name and version empty instead of failing the handshake.
McpResult<McpServerInfo> read_initialize_result(const Json& r, bool prefer_newest) {
  auto version = text_field(r, "protocolVersion");
  // Also catches an answer that is not an object, because text_field returns nothing for one; the
  // lookups below can then rely on an object.
  if (!version) return std::unexpected(McpError::make("Unexpected response type"));
  if (!accepted_version(*version, prefer_newest))
    return std::unexpected(McpError::make("Unsupported protocol version: " + *version));
  McpServerInfo info;
  info.protocol_version = *version;
  if (r.contains("serverInfo") && r["serverInfo"].is_object()) {
    info.name = text_field(r["serverInfo"], "name");
    info.version = text_field(r["serverInfo"], "version");
  }
  if (r.contains("capabilities") && r["capabilities"].is_object()) info.capabilities = r["capabilities"];
  info.instructions = text_field(r, "instructions");
  info.raw = r;
  return info;
}

// The subscription id of a message: it must be the listen request's id, a number for a
// number (a text "7" is not the number 7).
bool same_subscription(const Json& message, std::int64_t id) {
  const Json params = message.value("params", Json::object());
  if (!params.is_object() || !params.contains("_meta") || !params["_meta"].is_object()) return false;
  auto it = params["_meta"].find(kSubscriptionIdKey);
  // The integer test comes before the conversion, so a text or a fraction is a mismatch and is
  // never converted.
  return it != params["_meta"].end() && it->is_number_integer() && it->get<std::int64_t>() == id;
}

// A message without a method gives an empty name, which equals none of the method names compared
// in this file.
std::string method_of(const Json& m) { return m.value("method", std::string()); }

// What the acknowledgement accepted; an absent or malformed filter asks for nothing.
Json acknowledged_filter(const Json& ack) {
  const Json params = ack.value("params", Json::object());
  if (params.is_object() && params.contains("notifications") && params["notifications"].is_object())
    return params["notifications"];
  return Json::object();
}

// Strict on type: an absent key, the text "true" or the number 1 all count as not set.
bool flag(const Json& filter, const char* key) {
  auto it = filter.find(key);
  return it != filter.end() && it->is_boolean() && it->get<bool>();
}

// True when `ack` asks for nothing beyond `requested`.
bool within(const Json& ack, const Json& requested) {
  // With {toolsListChanged: true} requested, an acknowledgement that adds promptsListChanged: true
  // fails here, while an empty one passes. Accepting less than was asked is allowed; the
  // subscription then carries no tool-list changes.
  for (const char* key : {"toolsListChanged", "promptsListChanged", "resourcesListChanged"})
    if (flag(ack, key) && !flag(requested, key)) return false;
  if (auto it = ack.find("resourceSubscriptions"); it != ack.end() && it->is_array()) {
    const Json req = requested.value("resourceSubscriptions", Json::array());
    for (const auto& uri : *it)
      if (std::find(req.begin(), req.end(), uri) == req.end()) return false;
  }
  return true;
}

// Whether the acknowledged filter carries this notification.
bool carried(const Json& filter, const Json& m) {
  const std::string method = method_of(m);
  if (method == "notifications/tools/list_changed") return flag(filter, "toolsListChanged");
  if (method == "notifications/prompts/list_changed") return flag(filter, "promptsListChanged");
  if (method == "notifications/resources/list_changed") return flag(filter, "resourcesListChanged");
  // Resource updates are matched by uri against the acknowledged list, not by a flag; an update
  // without a uri is not carried.
  if (method == "notifications/resources/updated") {
    const Json params = m.value("params", Json::object());
    const Json list = filter.value("resourceSubscriptions", Json::array());
    return params.is_object() && params.contains("uri") &&
           std::find(list.begin(), list.end(), params["uri"]) != list.end();
  }
  return false;
}

// The result is dropped on purpose: the subscription is being given up anyway, so a notice that
// cannot be sent changes nothing for the caller.
void send_cancel(const std::shared_ptr<Session>& s, std::int64_t id, const std::string& reason) {
  (void)s->notify("notifications/cancelled", Json{{"requestId", id}, {"reason", reason}});
}

// Reads the established subscription until it ends or breaks.
void forward_tool_list_changes(std::shared_ptr<Session> s, std::int64_t id, rt::Channel<SubscriptionItem> queue,
                               Json filter, const CancellationToken& token) {
  const std::string& name = s->builder().server_name;
  auto failed = [&](const std::string& reason) {
    send_cancel(s, id, reason);
    log::warn(kHandler, "MCP subscription for '{}' failed: {}", name, reason);
  };
  while (true) {
    // Waits without a deadline, as a quiet subscription is normal. The token is the job's own, not
    // the one that bounded the connect.
    auto item = queue.recv(token);
    if (!item) {
      // Any other wait failure, such as a cancelled token, ends the loop without a log line.
      if (item.error() == rt::WaitStatus::Closed) log::info(kHandler, "MCP subscription for '{}' ended: None", name);
      break;
    }
    if (item->kind == SubscriptionItem::Kind::Closed) {
      log::info(kHandler, "MCP subscription for '{}' ended: None", name);
      break;
    }
    const Json& m = item->message;
    // An answer to the listen request itself means the subscription is over, whether it carries an
    // error or a result, so no cancellation is owed to the server.
    if (item->kind == SubscriptionItem::Kind::Answer) {
      if (m.contains("error")) log::warn(kHandler, "MCP subscription for '{}' failed: Mcp error: {}", name, m["error"].dump());
      else log::info(kHandler, "MCP subscription for '{}' ended: Some({})", name, m["result"].dump());
      break;
    }
    // Must come before the subscription id check: a cancellation names its target in
    // params.requestId, not under _meta, so an orderly end would otherwise be reported as a
    // notification ID mismatch.
    if (method_of(m) == "notifications/cancelled") {
      const Json params = m.value("params", Json::object());
      if (params.is_object() && params.contains("requestId") && params["requestId"].is_number_integer() &&
          params["requestId"].get<std::int64_t>() == id) {
        log::info(kHandler, "MCP subscription for '{}' ended: Some({})", name, m.dump());
      } else {
        failed("subscription cancellation ID mismatch");
      }
      break;
    }
    if (!same_subscription(m, id)) {
      failed("subscription notification ID mismatch");
      break;
    }
    // One notification outside the filter ends the whole subscription; it is not just skipped.
    // After an empty acknowledgement even a tool-list change lands here.
    if (!carried(filter, m)) {
      failed("subscription notification was outside the acknowledged filter");
      break;
    }
    // Asks for a refresh instead of calling the callback directly, so this loop goes straight back
    // to reading the queue.
    if (method_of(m) == "notifications/tools/list_changed") s->schedule_tool_list_refresh();
  }
  // Every way out of the loop is a break, so the session's subscription is ended here exactly once
  // per job.
  s->end_subscription();
}

void subscribe_tool_list_changes(const std::shared_ptr<Session>& s, const McpServerInfo& info,
                                 const CancellationToken& token) {
  if (info.protocol_version != kNewestProtocolVersion) return;
  // Without a callback nobody would re-list the tools, so no subscription is opened.
  if (!s->builder().notification_callback) return;
  const std::string& name = s->builder().server_name;
  const Json requested = {{"toolsListChanged", true}};
  auto refuse = [&](const std::string& why) {
    s->end_subscription();
    log::warn(kHandler, "MCP server '{}' did not accept subscriptions/listen: {}", name, why);
  };
  auto sub = s->open_subscription(Json{{"notifications", requested}}, token);
  if (!sub) return refuse(sub.error().full());
  // Used while the listen request is still open on the server's side. Where opening failed or the
  // server has already answered the request, plain refuse is enough, because nothing is left to
  // cancel.
  auto cancel_and_refuse = [&](const std::string& reason) {
    send_cancel(s, sub->id, reason);
    refuse(reason);
  };
  // Runs on the connecting thread, so a server that never acknowledges delays the connect by up to
  // subscription_ack_timeout (30 s by default), after which the client is still returned, without
  // a subscription.
  auto first = sub->queue.recv(token, rt::deadline_in(s->builder().limits.subscription_ack_timeout));
  if (!first) {
    if (first.error() == rt::WaitStatus::Closed) return cancel_and_refuse("subscription stream closed before acknowledgment");
    if (first.error() == rt::WaitStatus::TimedOut) return cancel_and_refuse("subscription acknowledgment timed out");
    return cancel_and_refuse("subscription establishment cancelled");
  }
  if (first->kind == SubscriptionItem::Kind::Closed)
    return cancel_and_refuse("subscription stream closed before acknowledgment");
  const Json& m = first->message;
  if (first->kind == SubscriptionItem::Kind::Answer) {
    if (m.contains("error")) return refuse("Mcp error: " + m["error"].dump());
    return refuse("Unexpected response type");
  }
  // Both checks apply to the first message: it must carry this subscription's id and be the
  // acknowledgement. A tool-list change that arrives earlier ends the attempt, since no filter has
  // been agreed yet.
  if (!same_subscription(m, sub->id)) return cancel_and_refuse("subscription acknowledgment ID mismatch");
  if (method_of(m) != "notifications/subscriptions/acknowledged")
    return cancel_and_refuse("notification received before subscription acknowledgment");
  Json filter = acknowledged_filter(m);
  if (!within(filter, requested)) return cancel_and_refuse("subscription acknowledged an unrequested filter");
  // The job goes on with the same queue, so notifications that arrive between the acknowledgement
  // and its start are still read from there. It gets copies because the locals here end with this
  // call.
  rt::app_jobs().spawn(
      [s, id = sub->id, queue = sub->queue, filter](const CancellationToken& t) {
        forward_tool_list_changes(s, id, queue, filter, t);
      },
      "qm-mcp-listen");
}

McpResult<McpClient> start_client(McpConnectionBuilder builder, std::shared_ptr<detail::Transport> transport,
                                  bool prefer_newest, const CancellationToken& token) {
  auto session = std::make_shared<Session>(std::move(builder), std::move(transport));
  session->start();
  // The builder was moved into the session above, so from here on it is read through the session.
  const McpConnectionBuilder& b = session->builder();
  Json params = b.initialize_params();
  if (prefer_newest) params["protocolVersion"] = kNewestProtocolVersion;
  RequestOptions options;
  options.timeout = b.limits.handshake_timeout;
  auto answer = session->request("initialize", std::move(params), options, token);
  if (!answer) {
    // No State owns the session yet, so nothing else would close it on this return; the two
    // failures below do the same.
    session->close(answer.error());
    return std::unexpected(answer.error());
  }
  auto info = read_initialize_result(*answer, prefer_newest);
  if (!info) {
    session->close(info.error());
    return std::unexpected(info.error());
  }
  // The transport learns the agreed version before "notifications/initialized" goes out, so that
  // message and all later ones are sent with the version known.
  session->transport()->on_negotiated(info->protocol_version);
  if (auto sent = session->notify("notifications/initialized", Json()); !sent) {
    session->close(sent.error());
    return std::unexpected(sent.error());
  }
  session->transport()->on_initialized();
  auto state = std::make_shared<McpClient::State>();
  state->session = session;
  state->info = std::move(*info);
  state->label = b.server_name;
  McpClient client(state);
  // Reads state->info because info was moved from above. The outcome is not returned: a client
  // without a subscription is still usable.
  subscribe_tool_list_changes(session, state->info, token);
  return client;
}

}  // namespace

const McpServerInfo& McpClient::server_info() const { return s_ ? s_->info : kNoInfo; }
const std::string& McpClient::label() const { return s_ ? s_->label : kNoLabel; }

void McpClient::close() {
  // State itself stays, so server_info() and label() keep working on a closed client.
  if (s_) s_->session->close(closed());
}

void McpClient::withdraw_server_requests() {
  if (s_) s_->session->withdraw_server_requests();
}

bool McpClient::is_closed() const { return !s_ || s_->session->is_closed(); }

std::optional<McpError> McpClient::close_reason() const {
  if (!s_) return closed();
  return s_->session->close_reason();
}

McpResult<Json> McpClient::request(const std::string& method, Json params, const RequestOptions& options,
                                   const CancellationToken& token) const {
  if (!s_) return std::unexpected(closed());
  return s_->session->request(method, std::move(params), options, token);
}

void McpClient::request_async(const std::string& method, Json params, const RequestOptions& options,
                              const CancellationToken& token, std::function<void(McpResult<Json>)> done) const {
  // For an empty client `done` runs on the calling thread before this returns.
  if (!s_) return done(std::unexpected(closed()));
  s_->session->request_async(method, std::move(params), options, token, std::move(done));
}

McpResult<void> McpClient::notify(const std::string& method, Json params) const {
  if (!s_) return std::unexpected(closed());
  return s_->session->notify(method, std::move(params));
}

McpLimits McpClient::limits() const { return s_ ? s_->session->builder().limits : McpLimits{}; }

// The pointer is borrowed from the session, so it is valid only while some copy of the client
// keeps that session alive.
const McpConnectionBuilder* McpClient::handler() const { return s_ ? &s_->session->builder() : nullptr; }

McpResult<McpClient> connect_stdio(McpConnectionBuilder builder, const StdioLaunch& launch, bool prefer_newest,
                                   const CancellationToken& token) {
  McpError err;
  // Reads the builder's limits and name, so it must come before the move into start_client. A null
  // transport means `err` holds the reason, which is returned without an outer message.
  auto transport = detail::make_stdio_transport(launch, builder.limits, builder.server_name, &err);
  if (!transport) return std::unexpected(err);
  auto client = start_client(std::move(builder), std::move(transport), prefer_newest, token);
  // An unsupported version then reads in full "Failed to establish MCP connection via STDIO:
  // Unsupported protocol version: 1.0".
  if (!client) return std::unexpected(client.error().wrap("Failed to establish MCP connection via STDIO"));
  return client;
}

McpResult<McpClient> connect_http(McpConnectionBuilder builder, const HttpEndpoint& endpoint, bool prefer_newest,
                                  const CancellationToken& token) {
  auto transport = detail::make_http_transport(endpoint, builder.limits, builder.server_name);
  auto client = start_client(std::move(builder), std::move(transport), prefer_newest, token);
  // wrap keeps the error's kind, so a handshake time-out can still be told from a refusal behind
  // the new outer message.
  if (!client) return std::unexpected(client.error().wrap("Failed to connect to MCP server via HTTP"));
  return client;
}

}  // namespace qm::mcp
