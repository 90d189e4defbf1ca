#pragma once
// Queries that only the conversation commands run: participant summaries and removal, the
// conversation look-ups by participant, preset and prompt, the message tree's branch points and
// edits (switching, subtree delete, clearing), and the reads behind the context and search
// commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// Active participants of the conversation other than the current user, with the shown name
// and avatar of the user, assistant or model they name; oldest joined first.
std::vector<ParticipantSummary> load_participant_summaries(Connection& conn, const std::string& conversation_id,
                                                           const std::string& current_user_id);
// Soft-deletes the live participant row (none: nothing changes).
void remove_participant(Connection& conn, const std::string& participant_id);

// The look-ups answer live conversation ids, most recently updated first (then id
// descending), at most `limit` of them; the caller clamps the limit.
std::vector<std::string> conversation_ids_by_participant(Connection& conn, const std::string& participant_type,
                                                         const std::string& participant_id, std::int64_t limit);
std::vector<std::string> conversation_ids_by_preset(Connection& conn, const std::string& preset_id,
                                                    std::int64_t limit);
std::vector<std::string> conversation_ids_by_prompt(Connection& conn, const std::string& prompt_id,
                                                    std::int64_t limit);

// Every parent with two or more live children (roots grouped under no parent, first), the
// children oldest first; groups in byte order of the parent id.
std::vector<SiblingGroup> load_sibling_groups(Connection& conn, const std::string& conversation_id);

// The leaf reached from `message_id` by always taking the newest live child; stops on a cycle.
std::string newest_descendant_leaf(Connection& conn, const std::string& message_id);

// Soft-deletes the message and everything below it (its full-text rows removed, its per-message
// rows and messages tombstoned) and, when the conversation's active message was in the
// subtree, moves it to the nearest live ancestor (or none). One transaction.
void delete_message_subtree(Connection& conn, const std::string& conversation_id,
                            const Message& message);

// Soft-deletes every message of the conversation with its per-message rows and full-text rows
// and clears the active message. One transaction.
void clear_conversation_messages(Connection& conn, const std::string& conversation_id);

// What a conversation may use when it follows the global choice: the ids of the enabled tools
// of type "mcp", then "builtin" (each newest first), and of the live enabled skills (by source,
// then name).
struct GlobalToolChoice {
  std::vector<std::string> tool_ids;
  std::vector<std::string> skill_ids;
};
GlobalToolChoice load_global_tool_choice(Connection& conn);

// Soft-deletes the live settings row, bringing the defaults back in force.
void delete_conversation_settings_row(Connection& conn, const std::string& conversation_id);

// The items stored with a live search result; empty when the row is missing or its items are
// not a JSON array of {title, url, snippet} texts.
std::vector<SearchResultItem> load_search_result_items(Connection& conn, const std::string& search_result_id);

// Live fetch results of one source, oldest first.
std::vector<FetchResult> load_fetch_results_by_source(Connection& conn, const std::string& source_type,
                                                      const std::string& source_id);

// Live conversations whose title matches LIKE '%text%' (the text's own % and _ act as
// wildcards), most recently updated first, with the newest live message.
std::vector<ConversationSearchHit> search_conversation_titles(Connection& conn, const std::string& text,
                                                              std::int64_t limit);

}  // namespace qm::db
