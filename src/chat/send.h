#pragma once
// Where a chat turn begins on the user's side: a sent message is stored and its turn started,
// or a stored turn is answered again. Both take the conversation's one place in the running
// generations first and return as soon as the turn's task is started; the reply comes as the
// turn's events.

#include <memory>
#include <stdexcept>

#include "src/chat/prepare/request.h"
#include "src/db/conversations/records.h"
#include "src/state/app_state.h"

namespace qm::chat {

// A send or a regeneration refused; its text is the answer the caller gets, unchanged.
class ChatRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores the user message (with the participants it brings and the conversation's pinned
// permission mode, one commit), starts its turn and answers the stored message. The turn sets
// itself up while the message is stored and shows nothing before the commit is done. Refusals
// leave nothing behind: no message row, no registry entry.
db::Message send_message(state::AppState& st, std::shared_ptr<AppHandle> app, SendMessageArgs args);

// Answers a stored user turn again (named itself or by one of its replies), as a new reply
// beside the earlier ones: the turn becomes the conversation's active message.
void regenerate_message(state::AppState& st, std::shared_ptr<AppHandle> app, RegenerateArgs args);

}  // namespace qm::chat
