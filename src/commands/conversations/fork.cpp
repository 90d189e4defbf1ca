// fork_conversation: a new conversation holding one branch of another, up to a chosen message.

#include <set>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/commands/conversations/common.h"
#include "src/commands/conversations/conversations.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/fork.h"
#include "src/db/conversations/segment.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/message_index.h"

namespace qm::commands {
namespace {

template <class T>
std::optional<std::optional<T>> given(const std::optional<T>& v) {
  return std::optional<std::optional<T>>(std::in_place, v);
}

// The settings in force written out as a request that names every field, so the new
// conversation holds them explicitly (defaults of the source included).
db::UpdateConversationSettingsRequest full_request(const db::ConversationSettings& s) {
  db::UpdateConversationSettingsRequest r;
  r.use_provider_defaults = s.use_provider_defaults;
  r.use_custom_parameters = s.use_custom_parameters;
  r.parameter_overrides = s.parameter_overrides;
  r.context_message_count = given(s.context_message_count);
  r.selected_preset_id = given(s.selected_preset_id);
  r.system_prompt_mode = s.system_prompt_mode;
  r.selected_system_prompt_id = given(s.selected_system_prompt_id);
  r.custom_system_prompt = given(s.custom_system_prompt);
  r.user_prompt_mode = s.user_prompt_mode;
  r.selected_user_prompt_id = given(s.selected_user_prompt_id);
  r.custom_user_prompt = given(s.custom_user_prompt);
  r.enabled_mcp_server_ids = s.enabled_mcp_server_ids;
  r.enabled_skill_ids = s.enabled_skill_ids;
  r.working_directory = given(s.working_directory);
  r.permission_mode = s.permission_mode;
  return r;
}

}  // namespace

db::Conversation fork_conversation(state::AppState& st, const std::string& conversation_id,
                                   const std::string& message_id) {
  auto conn = synced(st);
  auto source = db::load_conversation(*conn, conversation_id);
  if (!source) throw db::StoreError::not_found("Source conversation not found");
  auto target = db::load_message(*conn, message_id);
  if (!target) throw db::StoreError::not_found("Target message not found");
  if (target->conversation_id != conversation_id)
    throw db::StoreError::invalid_input("Message " + message_id + " does not belong to conversation " +
                                        conversation_id);

  // Walk up to the root. The store never writes a cycle, but a damaged tree must not loop.
  std::vector<db::Message> path{*target};
  std::set<std::string> seen{target->id};
  for (auto parent = target->parent_id; parent;) {
    auto m = db::load_message(*conn, *parent);
    if (!m || !seen.insert(m->id).second)
      throw db::StoreError::inconsistent("Broken parent chain at " + *parent);
    parent = m->parent_id;
    path.push_back(std::move(*m));
  }
  std::reverse(path.begin(), path.end());

  // Every row of the copy is written in one transaction: a failure leaves no half fork.
  db::Transaction tx(*conn);
  db::Conversation created = db::insert_conversation(*conn, source->title, std::nullopt);
  const std::string fork_time = qm::now_rfc3339();
  std::map<std::string, std::string> new_ids;
  std::string last_new_id;
  for (const auto& m : path) {
    std::string id = qm::uuid_v7();
    std::optional<std::string> parent;
    if (m.parent_id) {
      if (auto it = new_ids.find(*m.parent_id); it != new_ids.end()) parent = it->second;
    }
    conn->execute(
        "INSERT INTO messages (id, conversation_id, parent_id, sender_type, sender_id, content, tokens, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, created.id, parent, m.sender_type, m.sender_id, m.content, m.tokens, m.created_at, fork_time);
    new_ids[m.id] = id;
    last_new_id = id;
    db::copy_message_dependents(*conn, m.id, id, fork_time);
    // The copy's index row, written here rather than by a scan of the whole index for
    // messages without one.
    db::add_message_index_row(*conn, db::segment_for_search(m.content), id, created.id);
  }
  conn->execute("UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ?", last_new_id,
                fork_time, created.id);

  for (const auto& p : db::load_participants(*conn, conversation_id)) {
    db::insert_participant(*conn, {created.id, p.participant_type, p.participant_id, p.display_name});
  }
  db::save_conversation_settings(*conn, created.id,
                                 full_request(db::load_conversation_settings(*conn, conversation_id)));
  auto forked = db::load_conversation(*conn, created.id);
  if (!forked) throw db::StoreError::inconsistent("Failed to retrieve forked conversation");
  tx.commit();
  return *forked;
}

}  // namespace qm::commands
