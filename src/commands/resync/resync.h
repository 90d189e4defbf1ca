#pragma once
// What a page reads again when its event stream lost events it cannot get back: the requests
// that wait for the user's answer (permission cards, the model's questions, MCP servers'
// questions), the conversations whose turn still runs, how the last turn of each failed when
// it did, the errors saved replies ended on, and why calls ran without a question. A page that starts reads them too. All only read.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"
#include "src/llm/permission/registries.h"
#include "src/llm/tools/ask_user_broker.h"
#include "src/mcp/elicitation.h"
#include "src/state/generations.h"
#include "src/state/turn_records.h"

namespace qm::commands::resync {

// {"elicitations", "permissions", "questions"}: each a list, oldest first, of the payloads the
// page got with "mcp-elicitation-requested", "permission-requested" and "ask-user-requested"
// for the requests still waiting. A registry that is not there has nothing waiting.
nlohmann::ordered_json list_pending_requests(const permission::PendingPermissionRequests* permissions,
                                             const llm::AskUserBroker* questions,
                                             const mcp::ElicitationBroker* elicitations);

// The conversations whose generation is still registered as running, in ascending order.
std::vector<std::string> list_running_generations(const state::ActiveGenerations& generations);

// {conversation id: error text} of the conversations whose last turn ended on an error (the
// text its "chat-error" carried) and none has started since, in ascending order of id.
nlohmann::ordered_json list_turn_failures(const state::ActiveGenerations& generations);

// {tool call id: reason} of the conversation's calls that ran without a question, as the
// permission gate gave the reason ("tool-call-allowed"), in ascending order of id.
nlohmann::ordered_json list_tool_call_reasons(state::TurnRecords* records, const std::string& conversation_id);

// {message id: notice} of the conversation's saved replies that ended on an error (the text
// their "chat-complete" carried as "error"), in ascending order of id.
nlohmann::ordered_json list_reply_notices(state::TurnRecords* records, const std::string& conversation_id);

namespace ipc {
nlohmann::ordered_json list_pending_requests(commands::Call& call);
nlohmann::ordered_json list_tool_call_reasons(commands::Call& call);
nlohmann::ordered_json list_reply_notices(commands::Call& call);
nlohmann::ordered_json list_running_generations(commands::Call& call);
nlohmann::ordered_json list_turn_failures(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::resync
