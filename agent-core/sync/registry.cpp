/*
 * Holds the fixed list of tables that a sync exchanges and builds the SQL predicates that narrow
 * their rows. Each entry can carry its predicate as a function, to be called with the alias and
 * schema of the statement being composed. Both skill predicates use one shared source list, so a
 * skill and its assistant links are kept or left out by the same rule.
 */
#include "agent-core/sync/registry.h"

#include <fmt/format.h>

#include "agent-core/sync/sqlite.h"

namespace qm::sync {

std::string synced_skill_sources_sql() { return "'user', 'builtin'"; }

// The schema goes unused because source is on the row itself; the parameter is there to fit
// merge_filter. Alias r gives r.source IN ('user', 'builtin').
std::string skills_merge_filter(std::string_view alias, std::string_view /*schema*/) {
  return fmt::format("{}.source IN ({})", alias, synced_skill_sources_sql());
}

// A link row is judged by the skill it points to, looked up in the same schema. The alias must not
// be s, since the inner skills alias would capture it.
std::string assistant_skills_merge_filter(std::string_view alias, std::string_view schema) {
  return fmt::format("EXISTS (SELECT 1 FROM {}.skills s WHERE s.id = {}.skill_id AND s.source IN ({}))", schema,
                     alias, synced_skill_sources_sql());
}

const std::vector<SyncedTable>& synced_tables() {
  static const std::vector<SyncedTable> kTables = [] {
    // Leaves report_written_keys at its default of false, which is why messages is spelled out in
    // full below.
    auto t = [](const char* name, const char* pk = "id", std::optional<std::string> nk = std::nullopt,
                decltype(SyncedTable::merge_filter) f = nullptr) {
      return SyncedTable{name, pk, std::move(nk), std::move(f), true};
    };
    return std::vector<SyncedTable>{
        t("conversations"),
        t("users", "id", "username"),
        t("providers"),
        t("models"),
        t("model_parameter_presets", "id", "name"),
        t("assistants"),
        t("tools"),
        t("skills", "id", "name, source", skills_merge_filter),
        t("prompts"),
        t("settings", "key"),
        t("fetch_results"),
        t("files"),
        SyncedTable{"messages", "id", std::nullopt, nullptr, true, true},
        t("search_results"),
        t("search_decisions"),
        t("thinking_steps"),
        t("tool_calls"),
        t("code_executions"),
        t("compactions"),
        t("content_blocks"),
        t("message_attachments", "id", "message_id, attachment_id"),
        t("message_contexts", "id", "message_id, context_type, context_id"),
        t("assistant_tools", "id", "assistant_id, tool_id"),
        t("assistant_skills", "id", "assistant_id, skill_id", assistant_skills_merge_filter),
        t("conversation_settings", "conversation_id"),
        t("conversation_participants", "id", "conversation_id, participant_type, participant_id"),
    };
  }();
  return kTables;
}

}  // namespace qm::sync
