#pragma once
// The chat commands: sending a message, answering a stored turn again and stopping a running
// turn. The first two read their arguments and hand them to the chat domain, which stores what
// it must, starts the turn and answers at once; the reply reaches the interface through the
// turn's events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/request.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::chat {

// The command face speaks in the chat domain's own records.
using qm::chat::FileAttachmentInput;
using qm::chat::ImageAttachmentInput;
using qm::chat::RegenerateArgs;
using qm::chat::SendMessageArgs;

// The arguments of send_message, in the order they are read.
SendMessageArgs read_send_message_args(commands::Call& call);

// The arguments of regenerate_message, in the order they are read: the send's record, with
// `message_id` naming the turn to answer again.
RegenerateArgs read_regenerate_args(commands::Call& call);

// Cancels the conversation's running turn and announces "generation-stopped"; false when no
// turn is running.
bool stop_generation(state::AppState& st, AppHandle& app, const std::string& conversation_id);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler send_message, regenerate_message, stop_generation;
}  // namespace ipc

}  // namespace qm::commands::chat
