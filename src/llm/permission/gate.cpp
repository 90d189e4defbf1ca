/*
 * Decides for each tool call of a chat turn whether it runs, and returns the refusal text the
 * model reads when it does not. The hook at the end passes a call to check_tool_call, which
 * snapshots the environment, gathers the grants, classifies the call and then follows one branch:
 * no check, policy block, user card or automatic review. Cards go through the shared
 * pending-request registry: a card is registered, announced as an event, and waited for until a
 * reply, a time limit, a cancel or a close. Approved sandbox rights are written to the shared
 * approved_escapes before the call is let through. When the sandbox blocks a command that is
 * already running, request_escalation takes over.
 */
#include "src/llm/permission/gate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent-core/judgment/permission/classifier.h"
#include "src/services/logger.h"
#include "src/llm/permission/grants_store.h"
#include "src/llm/permission/review_session.h"

namespace qm::permission {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The gate logs under the first target; a failed automatic review is logged under the second.
constexpr std::string_view kGateLogTarget = "quillmere_desktop_lib::permission";
constexpr std::string_view kReviewTarget = "quillmere_desktop_lib::auto_review";

// These texts become the `denial` of a result, and the hook puts its prefix before them, so the
// model reads "Permission denied: User denied this tool call". The longer ones also tell the model
// not to retry, since a repeated call would only raise another card.
constexpr const char* kDeniedText = "User denied this tool call";
constexpr const char* kCancelledText = "Approval request cancelled";
constexpr const char* kTimedOutText =
    "Approval request timed out (no user answer). Do not retry the same call; ask the user how to proceed.";
constexpr const char* kNetworkRefusedText =
    "User did not allow network access for this command. Do not retry it; ask the user how to proceed.";

// Tool arguments can have any JSON shape, so a non-object, a missing key and a value of another
// type all give nullopt instead of an exception. An empty string is still a value: a bash call
// with "command": "" counts as having a command.
std::optional<std::string> string_arg(const json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Counts code points by skipping continuation bytes, which have the bit form 10xxxxxx: "é" is two
// bytes and counts as 1. The text is not validated.
std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts only in front of a byte that starts a code point, so no character is split. For "aéb" and
// count 2, the starts are at bytes 0, 1 and 3; at byte 3 `seen` is already 2, and bytes 0 to 2,
// "aé", are returned. A text with `count` or fewer characters comes back whole.
std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

// A missing warning becomes JSON null, so the "warning" key is present in every card payload.
json warning_json(const std::optional<CardWarning>& warning) {
  if (!warning) return nullptr;
  return json{{"detail", warning->detail}, {"kind", to_text(warning->kind)}};
}

// How a card's wait ended.
struct CardWait {
  // `reply` carries an answer only when `end` is Reply; in the other cases it is
  // default-constructed and must not be read as a decision.
  enum class End { Reply, Closed, TimedOut, Cancelled } end = End::Closed;
  CardReply reply;
};

// Blocks until the card is answered or the wait ends for another reason. It emits no event itself:
// the callers announce the end, because a cancelled wait must be treated differently from the
// others.
CardWait wait_for_card(PendingPermissionRequests& pending, const PendingPermissionRequests::Registration& r,
                       std::chrono::steady_clock::duration limit, const rt::CancellationToken& cancel) {
  // The limit becomes a fixed deadline here, so the time counts from the start of the wait, after
  // the card was announced.
  auto got = r.reply.wait(cancel, rt::deadline_in(limit));
  if (got) return {CardWait::End::Reply, *got};
  // Cleared on each path without a reply, before the request is resolved or left behind, so the
  // registry can tell that nobody is waiting for this card any more.
  r.waiting->store(false);
  switch (got.error()) {
    case rt::WaitStatus::TimedOut:
      pending.resolve(r.request_id, 0, 2);  // removes the request; nobody receives it
      return {CardWait::End::TimedOut, {}};
    case rt::WaitStatus::Cancelled:
      // The turn stopped: the request stays until the end-of-turn clean-up removes it and
      // closes its card in the interface; an answer meanwhile is refused.
      return {CardWait::End::Cancelled, {}};
    case rt::WaitStatus::Closed: break;
  }
  return {CardWait::End::Closed, {}};
}

}  // namespace

// bash and web_fetch return fixed texts before their subject is even computed, so commands and
// URLs do not reach the log lines. A new tool with sensitive arguments needs its own early return
// here.
std::string summarize_tool_arguments(std::string_view tool, const json& arguments) {
  if (tool == "web_fetch") return "[URL redacted]";
  if (tool == "bash") return "[command redacted]";
  std::string subject = tool_call_subject(tool, arguments);
  std::string collapsed;
  // A run of white space is only remembered, and written as one blank when the next visible
  // character comes. Leading and trailing white space therefore vanish: " a \n b " becomes "a b".
  bool space = false;
  for (char c : subject) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  // The limit counts characters, not bytes. With 250 characters the result is the first 200, then
  // "… (+50 chars)"; with exactly 200 the text stays whole.
  std::size_t chars = utf8_length(collapsed);
  if (chars > 200) return fmt::format("{}\u2026 (+{} chars)", utf8_prefix(collapsed, 200), chars - 200);
  return collapsed;
}

// Explains a decision already made and takes no part in it; check_tool_call asks for it only when
// the classifier demanded no check. The first matching line wins, so the order matters: in Yolo
// mode even a read is reported as "yolo mode".
std::string permission_reason_text(GateMode mode, const ToolCallContext& context, std::string_view tool,
                                   const json& arguments) {
  if (mode == GateMode::Yolo) return "yolo mode";
  // Comes before the sandbox line, since a bash call without a string "command" has nothing that
  // could run in the sandbox.
  if (tool == "bash" && !string_arg(arguments, "command")) return "no command (the tool reports it)";
  if (tool == "ask_user") return "the user answers in the question dialog";
  if (tool_tier(tool) == ToolTier::Read) return "read-only tool";
  if (tool == "bash" && context.sandbox_enabled) return "runs in the sandbox";
  // Only the Judged mode names the workspace as a reason for write and edit. Without a string
  // "path" the call falls through to the grant text below.
  if (mode == GateMode::Judged && (tool == "write" || tool == "edit") && context.workspace) {
    if (auto path = string_arg(arguments, "path"))
      return resolves_inside(*path, *context.workspace) ? "inside the workspace" : "session or remembered grant";
  }
  return "session or remembered grant";
}

// Also finishes the cards of cancelled waits, which stay registered and unannounced until this
// runs. The registry gives up the ids first, then one event is sent for each; without a sink the
// entries are still removed.
void close_owned_requests(PendingPermissionRequests& pending, TurnOwner owner, const EventSink& events) {
  for (const auto& id : pending.take_owner_entries(owner)) {
    if (events) events("permission-resolved", json{{"request_id", id}}.dump());
  }
}

// Works like close_owned_requests but selects by conversation, so it reaches cards whatever turn
// opened them.
void close_conversation_requests(PendingPermissionRequests& pending, const std::string& conversation_id,
                                 const EventSink& events) {
  for (const auto& id : pending.take_conversation_entries(conversation_id)) {
    if (events) events("permission-resolved", json{{"request_id", id}}.dump());
  }
}

// Fills in the three stores that later code dereferences without a null check. A store created
// here starts out empty, so grants and cards that must be shared with another gate have to be
// passed in by the caller. review_session is left as given, and null means that there is no
// reviewer.
PermissionGate::PermissionGate(Options options) : o_(std::move(options)) {
  if (!o_.session_grants) o_.session_grants = std::make_shared<SessionPermissionGrants>();
  if (!o_.pending_requests) o_.pending_requests = std::make_shared<PendingPermissionRequests>();
  if (!o_.environment.approved_escapes) o_.environment.approved_escapes = std::make_shared<ApprovedSandboxEscapes>();
}

void PermissionGate::emit(std::string_view event, const json& payload) const {
  if (!o_.events) return;
  // The dump stands inside the try as well, because nlohmann's default dump throws on invalid
  // UTF-8. A throwing sink must not change the decision on a tool call.
  try {
    o_.events(event, payload.dump());
  } catch (...) {
    // Emission failures are not the gate's to report.
  }
}

void PermissionGate::emit_permission_resolved(const std::string& request_id) const {
  emit("permission-resolved", json{{"request_id", request_id}});
}

// Reads the shared state once, so that classification, reason text and escape computation for a
// call all work from the same values. A grant made while the call is being decided shows up in the
// next snapshot.
ToolCallContext PermissionGate::snapshot_tool_call_context() const {
  const auto& env = o_.environment;
  ToolCallContext c;
  c.workspace = env.workspace;
  c.second_folder = env.second_folder;
  c.sandbox_enabled = env.sandbox_enabled;
  // The shared lock is held only for this block, so a writer of the hints is not kept waiting
  // while a card is open.
  if (env.mcp_hints) {
    std::shared_lock guard(env.mcp_hints->mu);
    c.mcp_hints = env.mcp_hints->hints;
  }
  // A missing flag counts as not granted.
  c.session_network_granted = env.session_network_grant && env.session_network_grant->load();
  c.second_session_flag = env.second_session_flag && env.second_session_flag->load();
  return c;
}

// Joins the session's grants with the remembered ones, which are loaded anew on each call. If
// loading fails, only the session grants count: the user may be asked again, but nothing extra is
// allowed.
GrantSet PermissionGate::collect_granted_keys() const {
  GrantSet keys = o_.session_grants->copy(o_.conversation_id);
  if (o_.remembered_grants_path) {
    auto remembered = load_grant_keys(*o_.remembered_grants_path);
    if (remembered) {
      keys.insert(remembered->begin(), remembered->end());
    } else {
      qm::log::warn(kGateLogTarget, "🛡️ [permission] Remembered grants unreadable: {}", remembered.error());
    }
  }
  return keys;
}

void PermissionGate::record_session_grant(const GrantScope& scope) {
  o_.session_grants->record(o_.conversation_id, grant_keys(scope));
}

// Call this only after an approval. The rights are recorded under the command text and its
// "workdir", so another command gains nothing from it. Without a string command or without facts
// there is nothing to record, and it returns silently.
void PermissionGate::approve_bash_escape(const json& arguments, const SandboxEscape& escape) const {
  auto command = string_arg(arguments, "command");
  if (!command || !escape.facts) return;
  record_approved_escape(*o_.environment.approved_escapes, *command, string_arg(arguments, "workdir"),
                         *escape.facts);
}

// Puts the call on an ordinary card and turns the answer into a result. The order is fixed:
// register to get the id, store the announcement, emit the event, then wait.
PermissionCheckResult PermissionGate::ask_user_approval(const std::string& tool, const json& arguments,
                                                        const std::string& subject,
                                                        const std::optional<CardWarning>& warning,
                                                        const std::optional<SandboxEscape>& escape,
                                                        const rt::CancellationToken& cancel,
                                                        const std::optional<std::string>& tool_call_id) {
  json escape_value = escape_json(escape);
  std::optional<GrantScope> grant;
  std::optional<GrantScope> remember;
  // Lasting grants are offered only on a plain card. With a warning or a sandbox escape both
  // scopes stay empty, the card shows null for them, and the approval covers this call alone.
  if (!warning && escape_value.is_null()) {
    grant = session_grant_scope(tool, arguments);
    if (o_.remembered_grants_path) remember = remembered_grant_scope(tool, arguments);
  }
  // Registered before the event goes out, so an answer that arrives at once finds its request.
  auto registration = o_.pending_requests->register_request(o_.conversation_id, o_.owner);
  json payload{{"conversation_id", o_.conversation_id},
               {"escape", escape_value},
               {"grant", grant ? grant_scope_json(*grant) : json(nullptr)},
               {"remember", remember ? grant_scope_json(*remember) : json(nullptr)},
               {"request_id", registration.request_id},
               {"subject", subject},
               {"tier", to_text(tool_tier(tool))},
               {"tool_name", tool},
               {"warning", warning_json(warning)}};
  if (tool_call_id) payload["tool_call_id"] = *tool_call_id;
  // Invalid UTF-8 in a subject or argument is replaced here instead of throwing; this dump is
  // outside any try, so an exception would leave the permission check.
  o_.pending_requests->set_announcement(registration.request_id,
                                        payload.dump(-1, ' ', false, json::error_handler_t::replace));
  emit("permission-requested", payload);
  qm::log::info(kGateLogTarget, "🛡️ [permission] Prompting for {} {} (request {})", tool,
                summarize_tool_arguments(tool, arguments), registration.request_id);

  auto waited = wait_for_card(*o_.pending_requests, registration, o_.decision_time_limit, cancel);
  switch (waited.end) {
    case CardWait::End::TimedOut:
      emit_permission_resolved(registration.request_id);
      return {kTimedOutText, "approval timed out"};
    case CardWait::End::Closed:
      emit_permission_resolved(registration.request_id);
      return {kCancelledText, "approval cancelled"};
    // No resolved event here: the request is still registered, and the end-of-turn clean-up
    // announces it when it removes it.
    case CardWait::End::Cancelled: return {kCancelledText, "approval cancelled"};
    case CardWait::End::Reply:
      // Every window that shows the card takes it away, not only the one that answered.
      emit_permission_resolved(registration.request_id);
      break;
  }
  auto code = static_cast<CardDecision>(waited.reply.code);
  // Only these two codes approve. Any other number, including the codes meant for the sandbox
  // card, falls to the denial below.
  bool approved = code == CardDecision::AllowOnce || code == CardDecision::AllowSession;
  if (!approved) return {kDeniedText, "user: deny"};

  std::string suffix;
  // Remembering is separate from the choice between once and session: "allow once" with remember 1
  // is stored too. `remember` is set only when a grants path exists, so the dereference below
  // holds. If storing fails, the approval still stands and only the suffix is missing.
  if (waited.reply.remember == 1 && remember) {
    auto stored = record_grants(*o_.remembered_grants_path, tool, grant_keys(*remember));
    if (stored) {
      suffix = ", remembered on this device";
    } else {
      qm::log::warn(kGateLogTarget, "🛡️ [permission] Could not remember grant: {}", stored.error());
    }
  }
  // Runs before both returns, since either kind of approval must have its sandbox rights recorded
  // by the time the tool starts.
  if (escape) approve_bash_escape(arguments, *escape);
  if (code == CardDecision::AllowOnce) return {std::nullopt, "user: allow once" + suffix};
  // Without an offered scope, an answer for the session lets this call run and records no grant.
  if (grant) record_session_grant(*grant);
  return {std::nullopt, "user: allow for this session" + suffix};
}

// Shows the sandbox card, which never offers a lasting tool grant. It only reports the user's
// choice; applying it, for example setting the session's network flag, is left to the caller.
bash_tool::EscalationOutcome PermissionGate::ask_sandbox_escalation(const bash_tool::SandboxEscalationRequest& report,
                                                                    const std::optional<SandboxEscape>& escape,
                                                                    bool retry_option,
                                                                    const rt::CancellationToken& cancel) {
  // The network choice appears only if the network was what the sandbox blocked, while the caller
  // decides about the retry choice: request_escalation offers it after a blocked run,
  // check_tool_call does not, as nothing has run yet.
  bool network_option = report.failure_class == bash_tool::SandboxFailureClass::Network;
  auto registration = o_.pending_requests->register_request(o_.conversation_id, o_.owner);
  json payload{{"conversation_id", o_.conversation_id},
               {"escalation", json{{"network_option", network_option}, {"retry_option", retry_option}}},
               {"escape", escape_json(escape)},
               {"grant", nullptr},
               {"remember", nullptr},
               {"request_id", registration.request_id},
               {"subject", report.command},
               {"tier", "exec"},
               {"tool_name", "bash"},
               {"warning", json{{"detail", report.line}, {"kind", card_kind_text(report.failure_class)}}}};
  if (report.tool_call_id) payload["tool_call_id"] = *report.tool_call_id;
  o_.pending_requests->set_announcement(registration.request_id,
                                        payload.dump(-1, ' ', false, json::error_handler_t::replace));
  emit("permission-requested", payload);
  qm::log::info(kGateLogTarget, "🛡️ [permission] Sandbox escalation (request {})", registration.request_id);

  auto waited = wait_for_card(*o_.pending_requests, registration, o_.decision_time_limit, cancel);
  // Starts as Declined, so a timeout, a cancel, a closed card and an unknown code all end as a
  // refusal unless a branch below sets something else.
  auto answer = bash_tool::EscalationOutcome::Declined;
  std::string reason = "user: deny";
  switch (waited.end) {
    case CardWait::End::Closed:
      emit_permission_resolved(registration.request_id);
      reason = "card cancelled";
      break;
    case CardWait::End::Cancelled: reason = "card cancelled"; break;
    case CardWait::End::TimedOut:
      emit_permission_resolved(registration.request_id);
      reason = "card timed out";
      break;
    case CardWait::End::Reply: {
      emit_permission_resolved(registration.request_id);
      auto code = static_cast<CardDecision>(waited.reply.code);
      // A code counts only if its option was on the card. A RetryUnsandboxed reply to a card
      // opened with retry_option false stays Declined.
      if (code == CardDecision::AllowNetworkSession && network_option) {
        answer = bash_tool::EscalationOutcome::AllowNetworkForSession;
        reason = "user: allow network this session";
      } else if (code == CardDecision::RetryUnsandboxed && retry_option) {
        answer = bash_tool::EscalationOutcome::RunOnceOutside;
        reason = "user: run once outside the sandbox";
      }
      break;
    }
  }
  qm::log::info(kGateLogTarget, "🛡️ [permission] Sandbox escalation (request {}) -> {}", registration.request_id, reason);
  return answer;
}

// With a reviewer in the turn this does not wait for anyone: it records the block, announces it
// and returns at once. Without one it asks the user and blocks until the card ends.
bash_tool::EscalationOutcome PermissionGate::request_escalation(const bash_tool::SandboxEscalationRequest& report,
                                                                const rt::CancellationToken& cancel) {
  auto session = o_.environment.review_session;
  if (!session) return ask_sandbox_escalation(report, std::nullopt, true, cancel);

  std::optional<std::string> tool_call_id;
  json arguments = json{{"command", report.command}};
  auto decision_id = session->record_jail_denial(o_.conversation_id, report, tool_call_id, arguments);
  qm::log::info(kGateLogTarget, "🛡️ [permission] bash [command redacted] -> sandbox blocked {}, reported (run anyway available)",
                bash_tool::failure_class_name(report.failure_class));
  // A later "run anyway" refers to a recorded decision, so without a decision id no candidate is
  // registered and the notice carries null. The last argument is true here, while the reviewer's
  // refusals pass false.
  if (decision_id) session->register_run_anyway_candidate(*decision_id, o_.conversation_id, "bash", arguments, true);
  emit("auto-review-decided",
       json{{"conversation_id", o_.conversation_id},
            {"decision_id", decision_id ? json(*decision_id) : json(nullptr)},
            {"duration_ms", nullptr},
            {"kind", to_text(ReviewNoticeKind::JailDenied)},
            {"rationale", nullptr},
            {"risk_level", nullptr},
            {"subject", tool_call_subject("bash", arguments)},
            {"suggest_mode_switch", false},
            {"tool_call_id", tool_call_id ? json(*tool_call_id) : json(nullptr)},
            {"tool_name", "bash"},
            {"user_authorization", nullptr}});
  return bash_tool::EscalationOutcome::ReportedInAutoMode;
}

namespace {

// Builds the payload of "auto-review-decided". Absent values become null rather than missing keys;
// without a verdict that applies to rationale, risk level and authorization. request_escalation
// builds the same set of keys by hand, so a new key belongs in both places.
json review_notice(const std::string& conversation_id, const std::optional<std::string>& tool_call_id,
                   const std::optional<std::string>& decision_id, ReviewNoticeKind kind, const std::string& tool,
                   const json& arguments, const std::optional<ReviewVerdict>& verdict,
                   std::optional<std::chrono::nanoseconds> duration, bool suggest) {
  json duration_ms = nullptr;
  // The cast truncates: 1.9996 s is reported as 1999 ms.
  if (duration) duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count();
  return json{{"conversation_id", conversation_id},
              {"decision_id", decision_id ? json(*decision_id) : json(nullptr)},
              {"duration_ms", duration_ms},
              {"kind", to_text(kind)},
              {"rationale", verdict ? json(verdict->rationale) : json(nullptr)},
              {"risk_level", verdict ? json(to_text(verdict->risk_level)) : json(nullptr)},
              {"subject", tool_call_subject(tool, arguments)},
              {"suggest_mode_switch", suggest},
              {"tool_call_id", tool_call_id ? json(*tool_call_id) : json(nullptr)},
              {"tool_name", tool},
              {"user_authorization", verdict ? json(to_text(verdict->user_authorization)) : json(nullptr)}};
}

std::string review_reason_text(const ReviewVerdict& verdict, const std::string& summary) {
  return fmt::format("auto-review: {} risk, {} authorization; {}", to_text(verdict.risk_level),
                     to_text(verdict.user_authorization), summary);
}

}  // namespace

// Needs a review_session, which is dereferenced without a check; check_tool_call makes sure of it.
// The call is allowed in two ways only: a "run anyway" arm or an Allow outcome.
PermissionCheckResult PermissionGate::review_call(const std::string& tool, const std::optional<std::string>& tool_call_id,
                                                  const json& arguments, const ActionFacts& facts,
                                                  const ToolCallContext& context, const rt::CancellationToken& cancel) {
  auto& session = *o_.environment.review_session;
  auto command = string_arg(arguments, "command");
  // Looked up before the review, because the user's "run anyway" overrides the reviewer; asking
  // again could refuse the same call a second time.
  if (auto arm = session.take_run_anyway_arm(o_.conversation_id, tool, arguments)) {
    if (command) {
      // An arm for running unsandboxed uses a fixed set of facts. Otherwise the rights are derived
      // from the arguments, as for a call the reviewer allows, and may be absent.
      std::optional<EscapeFacts> escape_facts;
      if (arm->unsandboxed)
        escape_facts = EscapeFacts{{}, false, true};
      else
        escape_facts = bash_escape_facts(tool, arguments, context);
      if (escape_facts)
        record_approved_escape(*o_.environment.approved_escapes, *command, string_arg(arguments, "workdir"),
                               *escape_facts);
    }
    emit("auto-review-decided", review_notice(o_.conversation_id, tool_call_id, std::nullopt,
                                              ReviewNoticeKind::Override, tool, arguments, std::nullopt, std::nullopt,
                                              false));
    return {std::nullopt, "run anyway"};
  }

  // The sandbox rights an allowed bash call would get are known before the review, so the
  // decision record can name them.
  auto escape_facts = bash_escape_facts(tool, arguments, context);
  std::optional<std::string> jail_delta;
  if (escape_facts) jail_delta = describe_sandbox_needs(*escape_facts);
  // The review gets the same time limit as a user card, converted to nanoseconds.
  auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(o_.decision_time_limit);
  ReviewResult result = session.review(o_.conversation_id, tool_call_id, tool, arguments, facts, jail_delta, limit, cancel);

  std::string summary = summarize_tool_arguments(tool, arguments);
  // Becomes the tail of the reason, for example "2.3s, 1 attempt(s), " and the model label for a
  // review of 2.34 s.
  std::string timing = fmt::format("{:.1f}s, {} attempt(s), {}",
                                   std::chrono::duration<double>(result.duration).count(), result.attempts,
                                   result.model_label);
  switch (result.outcome) {
    case JudgmentOutcome::Allow: {
      // Recorded before the result is returned, so the rights named to the reviewer as
      // `jail_delta` are in place when the command starts.
      if (escape_facts && command)
        record_approved_escape(*o_.environment.approved_escapes, *command, string_arg(arguments, "workdir"),
                               *escape_facts);
      emit("auto-review-decided", review_notice(o_.conversation_id, tool_call_id, result.decision_id,
                                                ReviewNoticeKind::Allowed, tool, arguments, result.verdict,
                                                result.duration, false));
      return {std::nullopt, result.verdict ? review_reason_text(*result.verdict, timing) : "auto-review: " + timing};
    }
    case JudgmentOutcome::Deny: {
      // Makes the refused call available for "run anyway"; review_call looks for the resulting arm
      // when the model sends the call again.
      if (result.decision_id)
        session.register_run_anyway_candidate(*result.decision_id, o_.conversation_id, tool, arguments, false);
      emit("auto-review-decided", review_notice(o_.conversation_id, tool_call_id, result.decision_id,
                                                ReviewNoticeKind::Denied, tool, arguments, result.verdict,
                                                result.duration, result.suggest_mode_switch));
      return {result.agent_text,
              result.verdict ? review_reason_text(*result.verdict, timing) : "auto-review: " + timing};
    }
    case JudgmentOutcome::Failed: {
      qm::log::warn(kReviewTarget, "🛡️ [auto_review] Review failed for {} {}: {} ({})", tool, summary,
                    result.failure_kind, timing);
      // A failed review can be overridden by the user just like a refusal, provided that a
      // decision was recorded.
      if (result.decision_id)
        session.register_run_anyway_candidate(*result.decision_id, o_.conversation_id, tool, arguments, false);
      emit("auto-review-decided", review_notice(o_.conversation_id, tool_call_id, result.decision_id,
                                                ReviewNoticeKind::Failed, tool, arguments, std::nullopt,
                                                result.duration, result.suggest_mode_switch));
      // A review without a usable verdict never allows the call.
      std::string text = result.agent_text.empty() ? "Auto-review failed; the call was not run" : result.agent_text;
      return {text, "auto-review failed; " + timing};
    }
    // Leaves the switch for the refusal below, with no event and no "run anyway" candidate, since
    // the turn is ending.
    case JudgmentOutcome::Cancelled: break;
  }
  return {"Auto-review was cancelled", "auto-review cancelled"};
}

// The one entry for a decision: one snapshot, one classification, then exactly one branch. It can
// block for as long as a card or a review takes.
PermissionCheckResult PermissionGate::check_tool_call(const std::string& tool,
                                                      const std::optional<std::string>& tool_call_id,
                                                      const json& arguments, const rt::CancellationToken& cancel) {
  auto session = o_.environment.review_session;
  auto command = tool == "bash" ? string_arg(arguments, "command") : std::nullopt;
  // Done before the classification, so the session knows the command even if it is then refused.
  if (command && session) session->remember_bash_command(*command, tool_call_id, arguments);

  ToolCallContext context = snapshot_tool_call_context();
  GrantSet grants = collect_granted_keys();
  ToolRequirement requirement = classify_tool_call(o_.mode, context, tool, arguments, grants);

  PermissionCheckResult result;
  if (std::holds_alternative<NoCheck>(requirement)) {
    result = {std::nullopt, permission_reason_text(o_.mode, context, tool, arguments)};
    // An arm matters here too. A command the sandbox blocked is normally classified again as
    // needing no check, because it would run in the sandbox; without this step it would be blocked
    // the same way again.
    if (command && session) {
      if (auto arm = session->take_run_anyway_arm(o_.conversation_id, tool, arguments)) {
        // Only an unsandboxed arm changes how the command runs. Another arm just changes the
        // reason and sends the Override notice.
        if (arm->unsandboxed)
          record_approved_escape(*o_.environment.approved_escapes, *command, string_arg(arguments, "workdir"),
                                 EscapeFacts{{}, false, true});
        emit("auto-review-decided", review_notice(o_.conversation_id, tool_call_id, std::nullopt,
                                                  ReviewNoticeKind::Override, tool, arguments, std::nullopt,
                                                  std::nullopt, false));
        result.reason = arm->unsandboxed ? "run anyway, once outside the sandbox" : "run anyway";
      }
    }
    // The interface shows on the call why it ran without a question (a command kept in the
    // sandbox, a grant of this session): in the mode that asks, a call that asked nothing
    // would otherwise read as if the mode had been ignored. Reads and the questions to the
    // user need no such word.
    const ToolTier tier = tool_tier(tool);
    // Without an id there is no call in the interface to attach the reason to, so both the record
    // and the event are skipped.
    if (tool_call_id && tier != ToolTier::Read && tool != "ask_user") {
      if (o_.record_allowed) {
        try {
          o_.record_allowed(*tool_call_id, result.reason);
        } catch (...) {
          // Without the record only the pages open now say why.
        }
      }
      emit("tool-call-allowed", json{{"conversation_id", o_.conversation_id},
                                     {"reason", result.reason},
                                     {"tier", to_text(tier)},
                                     {"tool_call_id", *tool_call_id},
                                     {"tool_name", tool}});
    }
  } else if (auto* blocked = std::get_if<Blocked>(&requirement)) {
    // A policy block is final: no card is shown, and the classifier's message goes to the model.
    result = {blocked->message, "policy"};
  } else if (auto* ask = std::get_if<AskUser>(&requirement)) {
    // A sandboxed command that needs the network gets the sandbox card, whose grant covers the
    // whole session, instead of the ordinary card with its one-time approval.
    if (tool == "bash" && context.sandbox_enabled && ask->warning && ask->warning->kind == WarningKind::Network) {
      auto escape = compute_sandbox_escape(arguments, context, std::nullopt);
      bash_tool::SandboxEscalationRequest report{command.value_or(""), ask->warning->detail,
                                                 bash_tool::SandboxFailureClass::Network, tool_call_id};
      if (ask_sandbox_escalation(report, escape, false, cancel) ==
          bash_tool::EscalationOutcome::AllowNetworkForSession) {
        if (o_.environment.session_network_grant) o_.environment.session_network_grant->store(true);
        // The network now comes from the chat's grant, which this command and the later ones
        // share, as the card says; a one-time approval of it would tell the model the network was
        // for "this one execution". Only what else the command needs is approved once.
        if (escape && escape->facts && o_.environment.session_network_grant) {
          // Works on a copy with the network need cleared. If the command needs the network and
          // another right, only the other one is recorded; if it needs just the network, the facts
          // are empty and nothing is recorded.
          SandboxEscape rest = *escape;
          rest.facts->network = false;
          if (!rest.facts->empty()) approve_bash_escape(arguments, rest);
        } else if (escape) {
          // Without a shared network flag there is no session grant to rely on, so the full
          // escape, network included, is recorded for this command.
          approve_bash_escape(arguments, *escape);
        }
        result = {std::nullopt, "user: allow network this session"};
      } else {
        result = {kNetworkRefusedText, "network card not allowed"};
      }
    } else {
      std::optional<SandboxEscape> escape;
      // Other tools, and bash without a sandbox, have no sandbox to leave, so their card carries
      // no escape and may offer lasting grants.
      if (tool == "bash" && context.sandbox_enabled)
        escape = compute_sandbox_escape(arguments, context,
                                        command ? bash_network_programs(*command) : std::nullopt);
      result = ask_user_approval(tool, arguments, ask->subject, ask->warning, escape, cancel, tool_call_id);
    }
  } else {
    // ReviewCall is the alternative left after the three tests above. std::get throws if the
    // variant holds something else, so a new kind of requirement needs its own branch before this
    // one.
    const auto& facts = std::get<ReviewCall>(requirement).facts;
    if (!session) {
      // No reviewer in this turn: the user decides, never an automatic allow.
      result = ask_user_approval(tool, arguments, facts.subject, facts.warning, std::nullopt, cancel, tool_call_id);
    } else {
      result = review_call(tool, tool_call_id, arguments, facts, context, cancel);
    }
  }
  // Reached by every branch, so the session hears of refused calls as well as allowed ones.
  if (session) session->record_gate_action(tool, arguments);
  return result;
}

// Only gives the reviewer a head start and allows nothing. Each call is still classified anew in
// check_tool_call, because grants and flags may change between the two moments.
void PermissionGate::start_step_reviews(const std::vector<std::pair<std::string, json>>& calls) {
  auto session = o_.environment.review_session;
  if (!session) return;
  ToolCallContext context = snapshot_tool_call_context();
  GrantSet grants = collect_granted_keys();
  std::vector<StepCall> reviewed;
  for (const auto& [tool, arguments] : calls) {
    auto requirement = classify_tool_call(o_.mode, context, tool, arguments, grants);
    // Calls that need no review are passed along too, without facts, so the session sees the whole
    // step in its original order.
    StepCall call{tool, arguments, std::nullopt};
    if (auto* review = std::get_if<ReviewCall>(&requirement)) call.facts = review->facts;
    reviewed.push_back(std::move(call));
  }
  session->start_step_reviews(reviewed);
}

namespace {

// Connects the agent loop to the gate: after_model_step announces the calls of a step,
// before_tool_call then decides on them one at a time.
class PermissionHook final : public agent::Hook {
 public:
  explicit PermissionHook(std::shared_ptr<PermissionGate> gate) : gate_(std::move(gate)) {}

  void after_model_step(const providers::AssistantMessage& answer) override {
    std::vector<std::pair<std::string, json>> calls;
    for (const auto& part : answer.content) {
      if (const auto* call = std::get_if<providers::ToolCall>(&part)) calls.emplace_back(call->name, call->arguments);
    }
    // An answer of text alone starts nothing, which also spares the snapshot and the loading of
    // grants.
    if (!calls.empty()) gate_->start_step_reviews(calls);
  }

  agent::ToolCallDecision before_tool_call(const providers::ToolCall& call, const agent::ToolContext& ctx) override {
    std::optional<std::string> call_id;
    // An empty id is turned into "no id", so that the gate does not send events or records under
    // an empty key.
    if (!call.id.empty()) call_id = call.id;
    auto result = gate_->check_tool_call(call.name, call_id, call.arguments, ctx.cancel);
    std::string summary = summarize_tool_arguments(call.name, call.arguments);
    if (result.allowed()) {
      qm::log::info(kGateLogTarget, "🛡️ [permission] {} {} -> allowed ({})", call.name, summary, result.reason);
      return agent::ToolCallDecision::proceed();
    }
    qm::log::info(kGateLogTarget, "🛡️ [permission] {} {} -> denied ({})", call.name, summary, result.reason);
    // Dereferencing `denial` is valid here because allowed() is false exactly when it is set.
    return agent::ToolCallDecision::refuse("Permission denied: " + *result.denial);
  }

 private:
  std::shared_ptr<PermissionGate> gate_;
};

}  // namespace

// The hook shares ownership, so the gate lives at least as long as the hook, and the same gate can
// also serve as the bash tool's escalation handler.
agent::HookHandle make_permission_hook(std::shared_ptr<PermissionGate> gate) {
  return std::make_shared<PermissionHook>(std::move(gate));
}

}  // namespace qm::permission
