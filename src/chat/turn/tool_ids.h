#pragma once
// Which tools and skills a chat turn offers the model: the assistant's tools and skills, the
// conversation's enabled tools and skills, and the rule that a model known not to use tools
// gets none of them.

#include <optional>
#include <string>
#include <string_view>

#include "src/chat/turn/turn_tools.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/db/sqlite/db.h"

namespace qm::chat {

// The assistant's tools (in the order stored) and skills. Read failures are logged and leave
// the list as it is. Skills are offered only from files found on this device; without skill
// folders every skill is skipped, and so are the tools it requires.
void add_assistant_tools_and_skills(db::Connection& conn, const std::string& assistant_id, TurnTools& tools);

// The conversation's enabled tools (each once) and skills.
// Without a connection the skills are not read.
void add_conversation_tools_and_skills(const db::ConversationSettings& settings, TurnTools& tools,
                                       db::Connection* conn = nullptr);

// A model the capability catalogue says does not use tools gets no tools and no skills; an
// unknown answer keeps both.
void apply_tool_use_rule(std::optional<bool> supports_tool_use, std::string_view model_id, TurnTools& tools);

}  // namespace qm::chat
