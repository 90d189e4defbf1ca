#include "src/chat/turn/turn.h"

namespace qm::chat {

TurnResult run_agent_streaming(TurnRequest request, TurnContext context) {
  TurnResult result;
  if (context.state.active_generations) {
    context.state.active_generations->remove(request.conversation_id, context.generation);
  }
  return result;
}

}  // namespace qm::chat
