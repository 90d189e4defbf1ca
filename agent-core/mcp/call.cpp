// Long requests of one connection and the input rounds around them.

#include "agent-core/mcp/call.h"

#include "agent-core/mcp/elicitation.h"

#include <algorithm>
#include <atomic>

#include "agent-core/mcp/elicitation.h"
#include "agent-core/mcp/session.h"
#include "platform/log/log.h"
#include "platform/runtime/jobs.h"

namespace qm::mcp {
namespace {

constexpr const char* kCallLog = "quillmere_agent_core::mcp::call";

// Gives an error raised on this side the shape of a server error: kind Server, with the code kept
// both in the text and in its own field.
McpError error_answer(std::int64_t code, const std::string& message) {
  McpError e = McpError::make(fmt::format("Mcp error: {}: {}", code, message), McpError::Kind::Server);
  e.code = code;
  return e;
}

McpError unexpected_response() { return McpError::make("Unexpected response type"); }

// Has to hold for arbitrary server JSON, so a result that is not an object, a missing key and a
// value of another type all give false.
bool has_array(const Json& result, const char* key) {
  if (!result.is_object()) return false;
  auto it = result.find(key);
  return it != result.end() && it->is_array();
}

// The elicitation result as the server reads it: "action", then "content" and "_meta" only
// when present. Anything else from the handler is a decline.
Json elicitation_answer(const Json& r) {
  // The presence test comes before the indexing because operator[] on a const object is undefined
  // for a missing key.
  if (!r.is_object() || !r.contains("action") || !r["action"].is_string()) return Json{{"action", "decline"}};
  const std::string action = r["action"].get<std::string>();
  if (action != "accept" && action != "decline" && action != "cancel") return Json{{"action", "decline"}};
  Json out = {{"action", action}};
  // A null "content" or "_meta" is left out and not sent as null.
  if (auto c = r.find("content"); c != r.end() && !c->is_null()) out["content"] = *c;
  if (auto m = r.find("_meta"); m != r.end() && !m->is_null()) out["_meta"] = *m;
  return out;
}

// Answers a round's input requests one after another in the byte order of their keys (the
// object keeps its keys sorted).
McpResult<Json> answer_input_requests(const McpConnectionBuilder& handler, const Json& requests,
                                      const CancellationToken& token) {
  // Answers are collected under the keys of their requests, which is how the server matches them
  // up. The first request that cannot be answered ends the whole round with an error, and the
  // answers gathered so far are dropped.
  Json answers = Json::object();
  for (auto it = requests.begin(); it != requests.end(); ++it) {
    const Json& req = *it;
    if (!req.is_object() || !req.contains("method") || !req["method"].is_string()) return std::unexpected(unexpected_response());
    const std::string method = req["method"].get<std::string>();
    const Json params = req.contains("params") ? req["params"] : Json::object();
    Json answer;
    if (method == "elicitation/create") {
      // The question ends with the call: a stopped turn leaves no question waiting.
      answer = elicitation_answer(
          handle_elicitation_request(kElicitationTimeLimit, handler.server_name, params, token, handler.elicitation_handler));
    } else if (method == "roots/list") {
      // Stays empty without a roots provider; the result is built all the same, so this request
      // does not fail the call.
      std::optional<std::filesystem::path> folder;
      if (handler.roots_provider) folder = handler.roots_provider->root_folder();
      answer = detail::build_roots_result(folder);
    } else if (method == "sampling/createMessage") {
      // Sampling gets an error of its own instead of the general one below, so the log and the
      // agent can see what the server wanted.
      return std::unexpected(error_answer(-32600, "the server asked for sampling, which Quillmere does not offer"));
    } else {
      return std::unexpected(unexpected_response());
    }
    answers[it.key()] = std::move(answer);
  }
  return answers;
}

// Without limits the options keep their own defaults; with limits, all three values are copied
// over.
RequestOptions options_from(const std::optional<McpCallLimits>& limits) {
  RequestOptions o;
  if (!limits) return o;
  o.timeout = limits->request_timeout;
  o.max_total = limits->max_total_duration;
  o.reset_on_progress = limits->reset_on_progress;
  return o;
}

using ResultCheck = bool (*)(const Json&);

// Structured output alone is enough: a result with "structuredContent" passes even without a
// "content" array, and the type of that member is not checked.
bool is_tool_result(const Json& r) { return has_array(r, "content") || (r.is_object() && r.contains("structuredContent")); }

// The round loop shared by tool calls, reads and prompt fetches. Each round is a request of
// its own with fresh limits; an answer of the kind the call expects ends it. With `first`, the
// answer to the first request is that one, already received.
McpResult<Json> run_rounds(const McpToolConnection& c, const std::string& method, const Json& params,
                           bool subscribe, const McpProgressContext& context, ResultCheck expected,
                           const CancellationToken& token, std::optional<Json> first = std::nullopt) {
  McpInputRoundState state;
  std::optional<Json> responses;
  std::optional<std::string> request_state;
  while (true) {
    McpResult<Json> r;
    if (first) {
      r = std::move(*first);
      // Cleared after use, so that the next round sends a real request instead of reading the same
      // answer again.
      first.reset();
    } else {
      // Each round starts from the original parameters, so it carries the answers and state of the
      // latest round and not those of earlier ones.
      Json p = params;
      if (responses) p["inputResponses"] = *responses;
      if (request_state) p["requestState"] = *request_state;
      r = send_request_with_progress(c.peer, method, std::move(p), c.limits, subscribe, context, token);
    }
    if (!r) return r;
    // Tested before the expected kind, so an answer marked input_required starts another round
    // even if it also holds content.
    if (is_input_required(*r)) {
      auto outcome = handle_server_request(*r, state, c.handler, token);
      if (!outcome) return std::unexpected(outcome.error());
      // Both values are replaced, also by nothing: after a round that only returned state, no old
      // answers are sent again.
      responses = std::move(outcome->input_responses);
      request_state = std::move(outcome->request_state);
      continue;
    }
    if (expected(*r)) return r;
    return std::unexpected(unexpected_response());
  }
}

// Rounds down, so a limit of 1500 ms reads as 1 s; an error without a limit gives 0.
std::uint64_t whole_seconds(const McpError& e) {
  if (!e.limit) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*e.limit).count());
}

}  // namespace

McpCallCancelGuard::McpCallCancelGuard(Sender send, Json request_id)
    : send_(std::move(send)), request_id_(std::move(request_id)) {}

McpCallCancelGuard::~McpCallCancelGuard() {
  // A disarmed guard, or one without a sender, does nothing. Otherwise leaving the scope is what
  // tells the server that the call was given up.
  if (!armed_ || !send_) return;
  Sender send = std::move(send_);
  Json params = {{"requestId", std::move(request_id_)}, {"reason", kCancelledByUser}};
  // Sent from a job so that the destructor does not wait for the transport. The sender and the
  // parameters are moved into the job because it may outlive the guard. A failed send is only
  // logged, as a destructor has nobody to report it to.
  rt::app_jobs().spawn(
      [send = std::move(send), params = std::move(params)](const CancellationToken&) {
        if (auto sent = send("notifications/cancelled", params); !sent)
          log::debug(kCallLog, "Could not send MCP cancellation: {}", sent.error().full());
      },
      "qm-mcp-cancel");
}

// Blocks until the request has its answer or error. The limits apply to this one request, so a
// caller looping over rounds gets the full time again in each.
McpResult<Json> send_request_with_progress(const McpClient& peer, const std::string& method, Json params,
                                           const std::optional<McpCallLimits>& limits, bool subscribe,
                                           const McpProgressContext& context, const CancellationToken& token) {
  RequestOptions options = options_from(limits);
  if (subscribe) {
    // Subscribed even without a callback, so that the notifications are taken and dropped.
    options.on_progress = [&context](const Json& p) {
      if (context.on_progress) context.on_progress(context.server_name, context.tool_name, p);
    };
  }
  return peer.request(method, std::move(params), options, token);
}

// A result without "resultType", or with another value there, counts as a final answer.
bool is_input_required(const Json& result) {
  if (!result.is_object()) return false;
  auto it = result.find("resultType");
  return it != result.end() && it->is_string() && *it == "input_required";
}

// Works out what the next request must carry: answers to the server's questions, its opaque state,
// or both. It changes the counters in state, so one state object must be kept for all rounds of a
// call.
McpResult<McpInputRoundOutcome> handle_server_request(const Json& result, McpInputRoundState& state,
                                                      const McpConnectionBuilder* handler,
                                                      const CancellationToken& token) {
  // Counted before the check, so the round that reaches kMaxInputRounds fails without asking the
  // user anything. This bounds a server that keeps requesting input.
  state.rounds += 1;
  if (state.rounds >= kMaxInputRounds)
    return std::unexpected(
        McpError::make(fmt::format("input_required did not complete within {} MRTR rounds", kMaxInputRounds)));
  if (!handler) return std::unexpected(error_answer(-32600, "the server asked for input this client cannot provide here"));

  std::optional<std::string> request_state;
  // A state that is not a string is treated as absent.
  if (auto rs = result.find("requestState"); rs != result.end() && rs->is_string()) request_state = rs->get<std::string>();

  auto requests = result.find("inputRequests");
  // An empty "inputRequests" object counts as no questions and goes on to the state-only path.
  if (requests != result.end() && requests->is_object() && !requests->empty()) {
    // A round with real questions ends the run of state-only rounds, so the pauses start again at
    // 50 ms.
    state.state_only_rounds = 0;
    auto answers = answer_input_requests(*handler, *requests, token);
    if (!answers) return std::unexpected(answers.error());
    return McpInputRoundOutcome{std::move(*answers), std::move(request_state)};
  }
  // With neither questions nor state there is nothing to send back, and repeating the request
  // would change nothing.
  if (!request_state) return std::unexpected(unexpected_response());
  // A server that only hands back its state is polled with growing pauses: 50, 100, 200, then
  // 250 ms for every further such round in a row.
  const auto n = std::min<std::uint32_t>(state.state_only_rounds, 3);
  // Capping n at 3 keeps the shift small however long the polling lasts: 50 << 3 is 400, which the
  // minimum brings down to 250.
  const auto pause = std::chrono::milliseconds(std::min<std::int64_t>(50LL << n, 250));
  // The pause ends early when the token is cancelled, and the call then ends as cancelled by the
  // user.
  if (!rt::sleep_for(pause, token))
    return std::unexpected(detail::cancelled_by_user());
  state.state_only_rounds += 1;
  return McpInputRoundOutcome{std::nullopt, std::move(request_state)};
}

// Takes the handler from the peer itself. When that is null, plain calls still work, but a call
// whose server asks for input fails in handle_server_request.
McpToolConnection tool_connection(const McpClient& peer, std::string server_name,
                                  std::optional<McpCallLimits> limits) {
  return McpToolConnection{peer, std::move(server_name), std::move(limits), peer.handler()};
}

// The waiting form: it occupies the calling thread through all rounds, including the time the user
// takes to answer a question.
McpResult<Json> call_mcp_tool(const McpToolConnection& connection, const std::string& tool, Json arguments,
                              McpProgressCallback on_progress, const CancellationToken& token) {
  Json params = {{"name", tool}};
  // Null arguments leave the member out, while an empty object is sent as {}.
  if (!arguments.is_null()) params["arguments"] = std::move(arguments);
  McpProgressContext context{connection.server_name, tool, std::move(on_progress)};
  return run_rounds(connection, "tools/call", params, true, context, is_tool_result, token);
}

// Returns once the request is handed over; done later receives the result. A call that needs no
// input finishes in the request's callback, and just the input rounds move to a job.
void call_mcp_tool_async(const McpToolConnection& connection, const std::string& tool, Json arguments,
                         McpProgressCallback on_progress, const CancellationToken& token,
                         std::function<void(McpResult<Json>)> done) {
  // What the rounds after an input-required answer need, kept by the request's callbacks.
  struct Call {
    McpToolConnection connection;
    Json params;
    McpProgressContext context;
    CancellationToken token;
    std::function<void(McpResult<Json>)> done;
  };
  auto call = std::make_shared<Call>();
  // Connection, name, callbacks and token are copied into the shared call because the caller's
  // references may be gone when the answer arrives.
  call->connection = connection;
  call->params = Json::object();
  call->params["name"] = tool;
  if (!arguments.is_null()) call->params["arguments"] = std::move(arguments);
  call->context = McpProgressContext{connection.server_name, tool, std::move(on_progress)};
  call->token = token;
  call->done = std::move(done);
  RequestOptions options = options_from(connection.limits);
  // Subscribed even without a callback, as the waiting form is. The request's progress never
  // comes after its completion, which holds the call: a plain pointer (kept in the function
  // itself, no allocation) is enough here.
  options.on_progress = [c = call.get()](const Json& p) {
    if (c->context.on_progress) c->context.on_progress(c->context.server_name, c->context.tool_name, p);
  };
  connection.peer.request_async("tools/call", call->params, options, token, [call](McpResult<Json> r) {
    // Errors and final answers complete the call right here, without a job.
    if (!r || !is_input_required(*r)) {
      // Taken out of the shared call before it is invoked, so the call no longer holds the
      // callback and whatever it captured.
      auto done = std::move(call->done);
      if (r && !is_tool_result(*r)) return done(std::unexpected(unexpected_response()));
      return done(std::move(r));
    }
    // The input rounds may wait for the user: never on the reader. The job or, when the job
    // group no longer starts jobs, this callback completes the call, whichever claims it.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto job = rt::app_jobs().spawn(
        [call, claimed, first = std::move(*r)](const CancellationToken& job) mutable {
          // The exchange lets one side win: if the callback below has already completed the call,
          // the job leaves without touching done.
          if (claimed->exchange(true)) return;
          // A child of the call's token that the job's own cancellation also triggers, so the
          // rounds stop both when the user stops the turn and when the job group shuts down.
          CancellationToken both = call->token.child();
          auto on_exit = job.on_cancel([both] { both.cancel(); });
          auto done = std::move(call->done);
          // The answer already received is passed as the first one, so the tool call is not sent
          // to the server a second time.
          done(run_rounds(call->connection, "tools/call", call->params, true, call->context, is_tool_result, both,
                          std::move(first)));
        },
        "qm-mcp-rounds");
    // The claim is tried only when the job came back cancelled; claiming in the normal case would
    // take the call away from the job that is about to run it.
    if (job.is_cancelled() && !claimed->exchange(true)) {
      auto done = std::move(call->done);
      done(std::unexpected(detail::cancelled_by_user()));
    }
  });
}

McpResult<Json> read_mcp_resource(const McpToolConnection& connection, const std::string& uri,
                                  const CancellationToken& token) {
  // The unary plus turns the lambda, which captures nothing, into the plain function pointer that
  // ResultCheck is.
  auto is_read_result = +[](const Json& r) { return has_array(r, "contents"); };
  // Reads do not subscribe to progress, so the empty context is never called. Input rounds work as
  // they do for tools.
  return run_rounds(connection, "resources/read", Json{{"uri", uri}}, false, McpProgressContext{}, is_read_result,
                    token);
}

McpResult<Json> fetch_prompt(const McpToolConnection& connection, const std::string& name,
                             const std::optional<std::map<std::string, std::string>>& arguments,
                             const CancellationToken& token) {
  Json params = {{"name", name}};
  // No map leaves "arguments" out, while an empty map is sent as an empty object.
  if (arguments) params["arguments"] = *arguments;
  auto is_prompt = +[](const Json& r) { return has_array(r, "messages"); };
  return run_rounds(connection, "prompts/get", params, false, McpProgressContext{}, is_prompt, token);
}

// ---- error kinds ----------------------------------------------------------------------------

std::string McpSchemaError::text() const {
  if (kind == Kind::NotFound)
    return fmt::format("Schema not found for {}/{}. Check available tools in the catalog.", server, tool);
  // Every kind other than NotFound reads as a failure to load, with the cause taken from detail.
  return "Failed to read schema: " + detail;
}

// These texts are written for the agent: they say what went wrong and, where it matters, what to
// do next. Which fields must be filled depends on the kind; TimedOut, for instance, uses tool,
// server and secs but not detail.
std::string McpCallError::text() const {
  switch (kind) {
    case Kind::UnknownTool:
      return fmt::format("Unknown MCP tool: {}. Check the available tools via mcp_schema.", tool);
    case Kind::CallFailed:
      return "MCP tool call failed: " + detail;
    case Kind::Blocked:
      return "MCP tool call blocked: " + detail;
    case Kind::TimedOut:
      return fmt::format(
          "MCP tool '{}' on server '{}' timed out after {} s without a response. The server may still be working; "
          "do not assume the call had no effect.",
          tool, server, secs);
    case Kind::AuthRequired:
      return fmt::format(
          "MCP server '{}' rejected Quillmere's credentials; the user must sign in to it again in Quillmere. Do not "
          "retry this call. ({})",
          server, detail);
  }
  // Reached only for a value outside the enum.
  return detail;
}

std::string McpResourceError::text() const {
  switch (kind) {
    case Kind::UnknownServer:
      return fmt::format("Unknown MCP server: {}. Check the servers listed in mcp_schema.", server);
    case Kind::Blocked:
      return "MCP resource read blocked: " + detail;
    case Kind::TimedOut:
      return fmt::format("Reading '{}' from MCP server '{}' timed out after {} s without a response.", uri, server,
                         secs);
    case Kind::ReadFailed:
      return "MCP resource read failed: " + detail;
  }
  return detail;
}

// Separates timeouts from all other failures, because a timed-out call may have had an effect. A
// limit of 30000 ms gives "timed out after 30 s". UnknownTool, Blocked and AuthRequired are not
// produced here.
McpCallError to_call_error(const McpError& error, const std::string& server, const std::string& tool) {
  McpCallError e;
  if (error.kind == McpError::Kind::Timeout) {
    e.kind = McpCallError::Kind::TimedOut;
    e.server = server;
    e.tool = tool;
    e.secs = whole_seconds(error);
    return e;
  }
  e.kind = McpCallError::Kind::CallFailed;
  // Keeps the whole chain, so the root cause stays in the text and not just the outermost message.
  e.detail = error.full();
  return e;
}

// The counterpart for resource reads: it names the URI instead of a tool, and it does not produce
// UnknownServer or Blocked.
McpResourceError to_resource_error(const McpError& error, const std::string& server, const std::string& uri) {
  McpResourceError e;
  if (error.kind == McpError::Kind::Timeout) {
    e.kind = McpResourceError::Kind::TimedOut;
    e.server = server;
    e.uri = uri;
    e.secs = whole_seconds(error);
    return e;
  }
  e.kind = McpResourceError::Kind::ReadFailed;
  e.detail = error.full();
  return e;
}

}  // namespace qm::mcp
