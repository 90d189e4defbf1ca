#pragma once
// Conversations (with their last-message preview) and their participants.

#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/common.h"
#include "src/db/conversations/records.h"
#include "src/db/conversations/requests.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// The live conversation, none when it is missing or soft-deleted. last_message is the content
// of the live active message, else of the newest live message on any branch.
std::optional<Conversation> load_conversation(Connection& conn, const std::string& id);

// Creates a conversation. A given id must be a UUID version 7 in any text form; it is stored
// in lower-case hyphenated form. Without one a new UUID v7 is made.
Conversation insert_conversation(Connection& conn, const std::string& title,
                                 const std::optional<std::string>& id);

// Sets the title and updated_at, then re-reads ("Conversation not found" when not live).
Conversation save_conversation_title(Connection& conn, const std::string& id, const std::string& title);

// Live conversations other than the translation scratch ones ("__translation__"), newest
// updated_at first.
std::vector<Conversation> fetch_visible_conversations(Connection& conn);

// Live participants of every status, oldest joined_at first.
std::vector<ConversationParticipant> load_participants(Connection& conn, const std::string& conversation_id);

// Adds a participant as "member"/"active". A participant that was removed (soft-deleted) and
// is added again is revived in its old row; adding a live one twice fails with the
// uniqueness error.
ConversationParticipant insert_participant(Connection& conn, const CreateConversationParticipantRequest& req);
// The same write, for a caller that needs only the row's id, not the row read back.
std::string add_participant(Connection& conn, const CreateConversationParticipantRequest& req);

std::vector<Conversation> collect_conversations(const std::vector<Row>& rows);
std::vector<ConversationParticipant> collect_participants(const std::vector<Row>& rows);
std::vector<ParticipantSummary> collect_participant_summaries(const std::vector<Row>& rows);
std::vector<std::string> collect_participant_conversation_ids(const std::vector<Row>& rows);

}  // namespace qm::db
