/*
 * Picks the first user message of the conversation's branch, resolves the conversation's model and
 * has the title generator work from that text. Each step depends on the one before, and a missing
 * message or an error result ends the command with a CommandError. One database connection serves
 * all steps, so it stays borrowed while the title is generated.
 */
#include "src/commands/chat/title_command.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/title.h"
#include "src/db/conversations/messages.h"
#include "src/services/logger.h"

namespace qm::commands::chat {

using namespace qm::chat;

namespace {
constexpr std::string_view kTitleLogTarget = kTitleTarget;
}  // namespace

std::string generate_conversation_title_manually(state::AppState& st, const std::string& conversation_id) {
  qm::log::info(kTitleLogTarget, "🏷️ [manual_title] Generating title for conversation: {}", conversation_id);
  auto conn = st.db.main->acquire();
  std::vector<db::Message> branch;
  try {
    branch = db::load_branch_messages(*conn, conversation_id, std::nullopt, std::nullopt);
  } catch (const std::exception& e) {
    throw commands::CommandError(e.what());
  }
  if (branch.empty()) throw commands::CommandError("No messages in conversation to generate title from");
  auto first_user = std::find_if(branch.begin(), branch.end(), [](const db::Message& m) { return m.sender_type == "user"; });
  const std::string source = first_user == branch.end() ? std::string() : first_user->content;
  // Covers both a branch without a user message and a first user message with empty text; later
  // user messages are not tried.
  if (source.empty()) throw commands::CommandError("No user message found to generate title from");
  auto model = resolve_conversation_model(*conn, conversation_id);
  if (!model) throw commands::CommandError(model.error());
  auto title = generate_title(*conn, source, *model);
  if (!title) throw commands::CommandError(title.error());
  qm::log::info(kTitleLogTarget, "🏷️ [manual_title] Generated title: {}", *title);
  return *title;
}

namespace ipc {

nlohmann::ordered_json generate_conversation_title_manually(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  // The chat:: prefix picks the function above; unqualified, the name would find this handler.
  return chat::generate_conversation_title_manually(st, call.arg<std::string>("conversationId"));
}

}  // namespace ipc
}  // namespace qm::commands::chat
