#pragma once
// Conversation participants at the start of a turn: the self user, then the turn's assistant
// (when one is named) or else its model, each added only when missing. Never fails towards
// its caller: problems are logged and the participant concerned stays missing.

#include <optional>
#include <string>

#include "src/db/sqlite/db.h"

namespace qm::chat {

inline constexpr std::string_view kParticipantsTarget = "quillmere_desktop_lib::commands::chat::participants";

void ensure_participants(db::Connection& conn, const std::string& conversation_id,
                         const std::optional<std::string>& model_id,
                         const std::optional<std::string>& assistant_id);

}  // namespace qm::chat
