#include "src/db/sqlite/startup_steps.h"

#include "platform/time/rfc3339.h"
#include "src/db/sqlite/soft_delete.h"

namespace qm::db {

void soft_delete_conversation(Connection& main, const std::string& conversation_id) {
  const std::string t1 = qm::now_rfc3339();
  Transaction tx(main);
  main.execute("DELETE FROM messages_fts WHERE conversation_id = ?", conversation_id);
  soft_delete_message_children(main, "conversation_id = ?", {conversation_id});
  static constexpr std::pair<std::string_view, std::string_view> kOwnRows[] = {
      {"messages", "conversation_id = ?2 AND deleted_at IS NULL"},
      {"conversation_settings", "conversation_id = ?2"},
      {"conversation_participants", "conversation_id = ?2"},
      {"conversations", "id = ?2"},
  };
  for (const auto& [table, condition] : kOwnRows)
    main.execute(build_soft_delete_sql(table, condition), t1, conversation_id);
  tx.commit();
}

std::uint64_t sweep_translation_scratch(Connection& main) {
  std::vector<std::string> ids;
  for (const auto& r : main.query("SELECT id FROM conversations WHERE title = ? AND deleted_at IS NULL",
                                  kTranslationScratchTitle))
    ids.push_back(r.get<std::string>(0));
  for (const auto& id : ids) soft_delete_conversation(main, id);
  return ids.size();
}

}  // namespace qm::db
