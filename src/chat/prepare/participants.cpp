#include "src/chat/prepare/participants.h"

#include <algorithm>
#include <vector>

#include "src/services/logger.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/users.h"
#include "src/db/conversations/conversations.h"

namespace qm::chat {
namespace {

constexpr std::string_view kParticipantsLogTarget = kParticipantsTarget;

bool has(const std::vector<db::ConversationParticipant>& rows, std::string_view type,
         const std::optional<std::string>& id) {
  return std::any_of(rows.begin(), rows.end(), [&](const db::ConversationParticipant& p) {
    if (p.participant_type != type) return false;
    if (!id) return true;  // only the type counts
    return p.participant_id && *p.participant_id == *id;
  });
}

// Adds one row; the warning names what failed to be added.
void add(db::Connection& conn, const std::string& conversation_id, const char* type, const std::string& id,
         const std::string& name, std::string_view what, const std::string& added_line) {
  try {
    db::CreateConversationParticipantRequest req;
    req.conversation_id = conversation_id;
    req.participant_type = type;
    req.participant_id = id;
    req.display_name = name;
    db::add_participant(conn, req);
    qm::log::info(kParticipantsLogTarget, "{}", added_line);
  } catch (const std::exception& e) {
    qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Failed to add {}: {}", what, e.what());
  }
}

}  // namespace

void ensure_participants(db::Connection& conn, const std::string& conversation_id,
                         const std::optional<std::string>& model_id,
                         const std::optional<std::string>& assistant_id) {
  std::vector<db::ConversationParticipant> rows;
  try {
    rows = db::load_participants(conn, conversation_id);
  } catch (const std::exception& e) {
    qm::log::error(kParticipantsLogTarget, "Failed to list participants: {}", e.what());
    return;
  }
  // Settled once, before anything is written.
  const bool user_present = has(rows, "user", std::nullopt);
  const bool assistant_present = assistant_id && has(rows, "assistant", assistant_id);
  const bool model_present = model_id && has(rows, "model", model_id);
  qm::log::info(kParticipantsLogTarget, "📋 [send_message] Current participants: {} total", rows.size());

  if (!user_present) {
    qm::log::info(kParticipantsLogTarget, "👤 [send_message] Adding self user as participant...");
    try {
      auto user = catalog::load_self_user(conn);
      if (user) add(conn, conversation_id, "user", user->id, user->display_name, "self user",
                    "✅ [send_message] Added self user as participant");
      else qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] No self user found");
    } catch (const std::exception& e) {
      qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Error getting self user: {}", e.what());
    }
  }

  if (assistant_id) {
    if (assistant_present) return;
    qm::log::info(kParticipantsLogTarget, "🤖 [send_message] Adding assistant as participant (assistant_id: {})...", *assistant_id);
    try {
      auto a = catalog::load_assistant(conn, *assistant_id);
      if (a) add(conn, conversation_id, "assistant", a->id, a->name, "assistant",
                 "✅ [send_message] Added assistant '" + a->name + "' as participant");
      else qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Assistant not found: {}", *assistant_id);
    } catch (const std::exception& e) {
      qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Error getting assistant: {}", e.what());
    }
    return;
  }
  if (!model_id || model_present) return;
  qm::log::info(kParticipantsLogTarget, "🤖 [send_message] Adding model as participant (model_id: {})...", *model_id);
  try {
    auto m = catalog::load_model(conn, *model_id);
    if (m) add(conn, conversation_id, "model", m->id, m->name, "model",
               "✅ [send_message] Added model '" + m->name + "' as participant");
    else qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Model not found: {}", *model_id);
  } catch (const std::exception& e) {
    qm::log::warn(kParticipantsLogTarget, "⚠️  [send_message] Error getting model: {}", e.what());
  }
}

}  // namespace qm::chat
