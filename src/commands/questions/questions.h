#pragma once
// The command that answers a question the model asked the user (resolve_ask_user).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "src/llm/tools/ask_user_broker.h"
#include "src/commands/call.h"

namespace qm::commands::questions {

// The answers of one call may hold at most this many bytes of text (option ids and typed
// answers together); the tool keeps at most 4,000 characters of each typed answer anyway.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

// Maps the action to its outcome and delivers it: true when a waiting question took it.
// Throws CommandError for an unknown action or oversized answers; the broker is then not
// touched and the question stays open.
bool resolve_ask_user(llm::AskUserBroker& broker, const std::string& request_id, const std::string& action,
                      std::vector<llm::AskUserAnswer> answers);

namespace ipc {
nlohmann::ordered_json resolve_ask_user(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::questions
