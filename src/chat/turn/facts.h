#pragma once
// What a turn is told of the store and the capability catalogue before it sets anything up. Its
// preparation reads them once (read_turn_facts in src/chat/prepare/turn_facts.h) and hands them
// to the turn's entry beside the request; the turn reads none of them again.

#include <optional>
#include <string>

#include "src/chat/turn/turn_tools.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/capabilities.h"

namespace qm::chat {

// The conversation's settings, the tools and skills the turn offers, and the model's
// capabilities; every step of the turn takes them from here.
struct TurnFacts {
  std::optional<db::ConversationSettings> settings;  // none when they could not be read
  TurnTools tools;
  llm::ModelCapabilities caps;

  std::optional<std::string> working_directory() const {
    return settings ? settings->working_directory : std::nullopt;
  }
};

}  // namespace qm::chat
