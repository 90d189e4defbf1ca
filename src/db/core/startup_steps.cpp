/*
 * Opens the databases at start-up, then clears leftover scratch conversations and re-encrypts
 * stored secrets. Only the opening is fatal: its failure becomes StartupFatal, while the two later
 * steps catch theirs and log a warning. Both need a pool that is already open, so the opening has
 * to come first.
 */
#include "src/db/core/startup_steps.h"

#include "src/core/logger.h"
#include "src/db/core/ids_time.h"
#include "src/db/core/key_repair.h"
#include "src/db/core/soft_delete.h"

namespace qm::db {

std::string fatal_report(std::string_view step_text, const std::exception& error) {
  return std::string(step_text) + ": " + error.what();
}

DbPools start_databases(const std::string& main_path) {
  try {
    DbPools pools = init_database(main_path);
    log::info(log::kAppTarget, "Database initialized successfully");
    return pools;
  } catch (const std::exception& e) {
    throw StartupFatal(fatal_report("FATAL: Failed to initialize database", e));
  }
}

void soft_delete_conversation(Pool& main, const std::string& conversation_id) {
  const std::string t1 = now_rfc3339();
  // The full-text table has no deleted_at column to stamp, so its rows are really deleted.
  main.execute("DELETE FROM messages_fts WHERE conversation_id = ?", conversation_id);
  soft_delete_message_children(main, "conversation_id = ?", {conversation_id});
  // ?1 is the time and ?2 the id, in the order execute passes them below. Messages deleted earlier
  // keep their old stamp. The conversations row comes last: if a statement before it throws, the
  // conversation is still live and the next sweep finds it again.
  static constexpr std::pair<std::string_view, std::string_view> kOwnRows[] = {
      {"messages", "conversation_id = ?2 AND deleted_at IS NULL"},
      {"conversation_settings", "conversation_id = ?2"},
      {"conversation_participants", "conversation_id = ?2"},
      {"conversations", "id = ?2"},
  };
  for (const auto& [table, condition] : kOwnRows)
    main.execute(build_soft_delete_sql(table, condition), t1, conversation_id);
}

std::uint64_t sweep_translation_scratch(Pool& main) {
  // The ids are gathered before the first delete, so the query is not being read while its table
  // changes.
  std::vector<std::string> ids;
  for (const auto& r : main.query("SELECT id FROM conversations WHERE title = ? AND deleted_at IS NULL",
                                  kTranslationScratchTitle))
    ids.push_back(r.get<std::string>(0));
  for (const auto& id : ids) soft_delete_conversation(main, id);
  return ids.size();
}

void run_translation_sweep_step(Pool& main) {
  try {
    auto n = sweep_translation_scratch(main);
    if (n > 0) log::info(log::kAppTarget, "Removed {} leftover translation scratch conversation(s)", n);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "Translation scratch sweep failed: {}", e.what());
  }
}

void run_key_repair_step(Pool& main) {
  try {
    auto n = repair_master_key_ciphertexts(main);
    if (n > 0) log::info(log::kAppTarget, "Re-encrypted {} row(s) under the adopted master key", n);
  } catch (const std::exception& e) {
    log::warn(log::kAppTarget, "Master-key ciphertext repair failed (will retry next launch): {}", e.what());
  }
}

}  // namespace qm::db
