#pragma once
// The chat commands: sending a message, answering a stored turn again and stopping a running
// turn. Each command stores what it must, registers the turn, launches its background task
// and answers at once; the reply reaches the interface through the turn's events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/providers/model_choice.h"
#include "platform/runtime/cancel.h"
#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/request.h"
#include "src/db/conversations/records.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::chat {

// The command face speaks in the chat domain's own records.
using qm::chat::ChatRequest;
using qm::chat::SendMessageArgs;

// The arguments of send_message, in the order they are read.
SendMessageArgs read_send_message_args(commands::Call& call);

// The arguments of regenerate_message, in the order they are read: the send's record, with
// `message_id` naming the turn to answer again.
using RegenerateArgs = SendMessageArgs;
RegenerateArgs read_regenerate_args(commands::Call& call);

// Stores the user message, registers and launches its turn, and answers the stored message.
// Refusals leave nothing behind: no message row, no registry entry.
db::Message send_message(state::AppState& st, std::shared_ptr<AppHandle> app, SendMessageArgs args);

// Answers a stored user turn again (named itself or by one of its replies), as a new reply
// beside the earlier ones.
void regenerate_message(state::AppState& st, std::shared_ptr<AppHandle> app, RegenerateArgs args);

// Cancels the conversation's running turn and announces "generation-stopped"; false when no
// turn is running.
bool stop_generation(state::AppState& st, AppHandle& app, const std::string& conversation_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler send_message, regenerate_message, stop_generation;
}  // namespace ipc

}  // namespace qm::commands::chat
