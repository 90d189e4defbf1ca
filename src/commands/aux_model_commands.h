#pragma once
// The interface's question whether a vision model is configured for image questions.

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands {

// {"available", "provider_type", "model_id"}; a failed read answers not available.
nlohmann::ordered_json get_vision_fallback_status(commands::Call& call);

}  // namespace qm::commands
