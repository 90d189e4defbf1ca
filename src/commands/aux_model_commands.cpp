/*
 * Answers the vision fallback question from the main database, turning a failed read into a normal
 * "not available" object.
 */
#include "src/commands/aux_model_commands.h"

#include "src/chat/aux_models/aux_models.h"
#include "src/state/app_state.h"

namespace qm::commands {

nlohmann::ordered_json get_vision_fallback_status(commands::Call& call) {
  // Outside the try, so unregistered state still fails as a CommandError.
  auto& st = call.state<state::AppState>("state");
  try {
    auto conn = st.db.main->acquire();
    return qm::chat::vision_fallback_status(*conn);
  } catch (const std::exception&) {
    return nlohmann::ordered_json{{"available", false}, {"provider_type", nullptr}, {"model_id", nullptr}};
  }
}

}  // namespace qm::commands
