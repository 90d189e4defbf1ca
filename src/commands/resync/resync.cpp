/*
 * Gives the interface the state it needs to catch up: requests awaiting an answer, running
 * generations, turn failures, and the reasons and notices of a conversation. The plain functions
 * take the stores directly and build JSON or a list of ids; the ipc handlers find those stores in
 * the application state and call them. A store that is absent gives an empty result of the usual
 * shape, so the caller can read the reply the same way in either case.
 */
#include "src/commands/resync/resync.h"

#include "src/state/app_state.h"

namespace qm::commands::resync {
namespace {

// The payloads were written by the back end itself as JSON text; one that does not read back
// (it cannot happen short of a fault) is left out rather than failing the whole list.
nlohmann::ordered_json payload_list(const std::vector<std::string>& texts) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& text : texts) {
    // With exceptions switched off, text that does not parse gives a discarded value, which is not
    // an object. The test below therefore drops it, along with valid JSON of another type such as
    // an array or a number.
    auto value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_object()) list.push_back(std::move(value));
  }
  return list;
}

}  // namespace

nlohmann::ordered_json list_pending_requests(const permission::PendingPermissionRequests* permissions,
                                             const llm::AskUserBroker* questions,
                                             const mcp::ElicitationBroker* elicitations) {
  // All three keys are set even when a broker is null, in which case its list is empty.
  nlohmann::ordered_json out;
  out["elicitations"] = payload_list(elicitations ? elicitations->pending_requests() : std::vector<std::string>{});
  out["permissions"] = payload_list(permissions ? permissions->pending_announcements() : std::vector<std::string>{});
  out["questions"] = payload_list(questions ? questions->pending_requests() : std::vector<std::string>{});
  return out;
}

std::vector<std::string> list_running_generations(const state::ActiveGenerations& generations) {
  return generations.conversation_ids();
}

nlohmann::ordered_json list_turn_failures(const state::ActiveGenerations& generations) {
  // Starts as an object so that no failures gives {} instead of null.
  auto out = nlohmann::ordered_json::object();
  for (auto& [id, error] : generations.failures()) out[id] = std::move(error);
  return out;
}

nlohmann::ordered_json list_tool_call_reasons(state::TurnRecords* records, const std::string& conversation_id) {
  auto out = nlohmann::ordered_json::object();
  // Without records the conversation id is not looked at and the answer is {}.
  if (!records) return out;
  for (auto& [id, reason] : records->reasons(conversation_id)) out[id] = std::move(reason);
  return out;
}

nlohmann::ordered_json list_reply_notices(state::TurnRecords* records, const std::string& conversation_id) {
  auto out = nlohmann::ordered_json::object();
  if (!records) return out;
  for (auto& [id, notice] : records->notices(conversation_id)) out[id] = std::move(notice);
  return out;
}

namespace ipc {

nlohmann::ordered_json list_pending_requests(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  // Held in a local for the length of the call, because only its raw pointer is passed on. The
  // other two brokers belong to the application state.
  auto elicitations = call.app().managed.try_get<mcp::ElicitationBroker>();
  return resync::list_pending_requests(st.pending_permissions.get(), st.ask_user_broker.get(), elicitations.get());
}

nlohmann::ordered_json list_running_generations(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  // An array here and an object in list_turn_failures, matching what each returns when the
  // generations are present.
  if (!st.active_generations) return nlohmann::ordered_json::array();
  return resync::list_running_generations(*st.active_generations);
}

nlohmann::ordered_json list_turn_failures(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  if (!st.active_generations) return nlohmann::ordered_json::object();
  return resync::list_turn_failures(*st.active_generations);
}

nlohmann::ordered_json list_tool_call_reasons(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  const auto id = call.arg<std::string>("conversationId");
  // The argument is read outside the try block, so an error about the argument keeps its own
  // message and only a failure to read the records gets the prefix.
  try {
    return resync::list_tool_call_reasons(st.turn_records.get(), id);
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to read the reasons: ") + e.what());
  }
}

nlohmann::ordered_json list_reply_notices(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  const auto id = call.arg<std::string>("conversationId");
  try {
    return resync::list_reply_notices(st.turn_records.get(), id);
  } catch (const std::exception& e) {
    // The original cause is kept after the prefix, so the caller sees both which list failed and
    // why.
    throw CommandError(std::string("Failed to read the notices: ") + e.what());
  }
}

}  // namespace ipc
}  // namespace qm::commands::resync
