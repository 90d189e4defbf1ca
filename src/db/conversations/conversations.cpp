/*
 * Stores and reads conversations and their participants over the caller's connection. The reads
 * share two SELECT prefixes, to which each query appends its own WHERE clause, and two row readers
 * that pick columns by name, so a prefix and its reader have to change together. The functions
 * that return a record after a write load it again, so the result is what the database holds.
 * Nothing here opens a transaction: a caller that needs a write and its re-read as one unit must
 * open one around the call.
 */
#include "src/db/conversations/conversations.h"

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/row_read.h"

namespace qm::db {
namespace {

// COALESCE moves on to the second subquery when the first finds no row. With the active message
// soft-deleted and live ones at 10:00 and 10:05, the preview is the 10:05 text; with no live
// message it is NULL. The conversation_id test in the first subquery keeps out a message that
// belongs to another conversation, and m.id settles equal times.
constexpr const char* kConversationColumns =
    "SELECT c.id, c.title, c.created_at, c.updated_at, c.active_message_id,\n"
    "       COALESCE(\n"
    "         (SELECT m.content FROM messages m\n"
    "           WHERE m.id = c.active_message_id AND m.conversation_id = c.id\n"
    "             AND m.deleted_at IS NULL),\n"
    "         (SELECT m.content FROM messages m\n"
    "           WHERE m.conversation_id = c.id AND m.deleted_at IS NULL\n"
    "           ORDER BY m.created_at DESC, m.id DESC LIMIT 1)\n"
    "       ) AS last_message\n"
    "  FROM conversations c\n";

// There is no trailing space, so a clause appended to this must begin with one.
constexpr const char* kParticipantColumns =
    "SELECT id, conversation_id, participant_type, participant_id, display_name, role, status, "
    "joined_at, left_at, last_read_at, metadata FROM conversation_participants";

Conversation read_conversation_row(const Row& r) {
  // The initialiser is positional: these reads must follow the member order of Conversation, and
  // two swapped text columns would still compile.
  return Conversation{r.get<std::string>("id"),
                      r.get<std::string>("title"),
                      r.get<std::string>("created_at"),
                      r.get<std::string>("updated_at"),
                      r.get<std::optional<std::string>>("active_message_id"),
                      r.get<std::optional<std::string>>("last_message")};
}

ConversationParticipant read_participant_row(const Row& r) {
  return ConversationParticipant{r.get<std::string>("id"),
                                 r.get<std::string>("conversation_id"),
                                 r.get<std::string>("participant_type"),
                                 r.get<std::optional<std::string>>("participant_id"),
                                 r.get<std::optional<std::string>>("display_name"),
                                 r.get<std::string>("role"),
                                 r.get<std::string>("status"),
                                 r.get<std::string>("joined_at"),
                                 r.get<std::optional<std::string>>("left_at"),
                                 r.get<std::optional<std::string>>("last_read_at"),
                                 r.get<std::optional<std::string>>("metadata")};
}

}  // namespace

std::optional<Conversation> load_conversation(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kConversationColumns) +
                                " WHERE c.id = ? AND c.deleted_at IS NULL",
                            id);
  // An unknown id and a soft-deleted row look the same to the caller.
  if (!row) return std::nullopt;
  return read_conversation_row(*row);
}

Conversation insert_conversation(Connection& conn, const std::string& title,
                                 const std::optional<std::string>& id) {
  std::string stored_id;
  if (id) {
    std::string why;
    auto bytes = qm::parse_uuid_text(*id, &why);
    if (!bytes) throw StoreError::invalid_input("Invalid conversation id " + *id + ": " + why);
    // A UUID keeps its version in the upper four bits of byte 6: 0x7c shifted by 4 gives 7 and
    // passes, 0x4c gives 4 and is refused.
    if (((*bytes)[6] >> 4) != 7)
      throw StoreError::invalid_input("Conversation id " + *id + " is not a UUID v7");
    // Formatting from the bytes gives an id one stored spelling. The other functions bind an id
    // exactly as they get it, so a caller should go on with the id in the returned record.
    stored_id = qm::format_uuid(*bytes);
  } else {
    stored_id = qm::uuid_v7();
  }
  // One clock reading serves both columns, so a new conversation has equal created_at and
  // updated_at.
  const std::string now = qm::now_rfc3339();
  conn.execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
                stored_id, title, now, now);
  auto c = load_conversation(conn, stored_id);
  if (!c) throw StoreError::inconsistent("Failed to retrieve created conversation");
  return *c;
}

Conversation save_conversation_title(Connection& conn, const std::string& id, const std::string& title) {
  const std::string now = qm::now_rfc3339();
  // An unknown id changes no row and raises nothing here; the load below finds nothing and turns
  // that into not_found.
  conn.execute("UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?", title, now, id);
  auto c = load_conversation(conn, id);
  if (!c) throw StoreError::not_found("Conversation not found");
  return *c;
}

// The scratch conversations are recognised by their exact title alone, so renaming any
// conversation to that text takes it out of this list.
std::vector<Conversation> fetch_visible_conversations(Connection& conn) {
  return collect_conversations(conn.query(
      std::string(kConversationColumns) +
      " WHERE c.deleted_at IS NULL AND c.title != '__translation__'\n"
      " ORDER BY c.updated_at DESC"));
}

std::vector<ConversationParticipant> load_participants(Connection& conn, const std::string& conversation_id) {
  return collect_participants(conn.query(
      std::string(kParticipantColumns) +
          " WHERE conversation_participants.deleted_at IS NULL AND conversation_id = ? "
          "ORDER BY joined_at",
      conversation_id));
}

// Tries to revive first and inserts only if that matched nothing. A removed participant gets its
// old id back, a new one gets a fresh UUID, and a live one is passed over by the deleted_at test
// and so reaches the INSERT, where the uniqueness rule refuses it.
std::string add_participant(Connection& conn, const CreateConversationParticipantRequest& req) {
  const std::string now = qm::now_rfc3339();
  std::optional<std::string> id;
  // Without a participant_id there is nothing to match an old row by, so such a request goes
  // straight to the INSERT.
  if (req.participant_id) {
    // A removed participant still holds its place in the uniqueness rule; adding it again
    // brings that row back as a fresh member instead of failing or staying hidden.
    auto revived = conn.query_opt(
        "UPDATE conversation_participants\n"
        "   SET deleted_at = NULL, display_name = ?4, role = 'member', status = 'active',\n"
        "       joined_at = ?5, left_at = NULL, last_read_at = NULL, metadata = NULL,\n"
        "       updated_at = ?5\n"
        " WHERE conversation_id = ?1 AND participant_type = ?2 AND participant_id = ?3\n"
        "   AND deleted_at IS NOT NULL\n"
        " RETURNING id",
        req.conversation_id, req.participant_type, *req.participant_id, req.display_name, now);
    if (revived) id = revived->get<std::string>("id");
  }
  if (!id) {
    id = qm::uuid_v7();
    conn.execute(
        "INSERT INTO conversation_participants (id, conversation_id, participant_type, "
        "participant_id, display_name, role, status, joined_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, 'member', 'active', ?, ?)",
        *id, req.conversation_id, req.participant_type, req.participant_id, req.display_name, now,
        now);
  }
  return *id;
}

ConversationParticipant insert_participant(Connection& conn, const CreateConversationParticipantRequest& req) {
  const std::string id = add_participant(conn, req);
  // A revived row passes the deleted_at filter because the UPDATE has cleared that column.
  auto row = conn.query_opt(std::string(kParticipantColumns) +
                                 " WHERE conversation_participants.deleted_at IS NULL AND id = ?",
                             id);
  if (!row) throw StoreError::inconsistent("Failed to retrieve created participant");
  return read_participant_row(*row);
}

// Rows may come from any query that yields the column names read_conversation_row asks for,
// last_message included.
std::vector<Conversation> collect_conversations(const std::vector<Row>& rows) {
  return rowread::collect<Conversation>(rows, read_conversation_row);
}

std::vector<ConversationParticipant> collect_participants(const std::vector<Row>& rows) {
  return rowread::collect<ConversationParticipant>(rows, read_participant_row);
}

std::vector<ParticipantSummary> collect_participant_summaries(const std::vector<Row>& rows) {
  std::vector<ParticipantSummary> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // These rows need a query of their own, since kParticipantColumns has no avatar columns.
    // display_name is read as mandatory here, while read_participant_row lets it be absent, so
    // that query has to supply a name.
    out.push_back(ParticipantSummary{r.get<std::string>("participant_type"),
                                     r.get<std::optional<std::string>>("participant_id"),
                                     r.get<std::string>("display_name"),
                                     r.get<std::string>("avatar_type"),
                                     r.get<std::optional<std::string>>("avatar_bg"),
                                     r.get<std::optional<std::string>>("avatar_text"),
                                     r.get<std::optional<std::string>>("avatar_image_path"),
                                     r.get<std::optional<std::string>>("avatar_image_url")});
  }
  return out;
}

std::vector<std::string> collect_participant_conversation_ids(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  // The column is "id", not "conversation_id": rows selected with kParticipantColumns would give
  // participant row ids instead. Order and duplicates are kept.
  for (const Row& r : rows) out.push_back(r.get<std::string>("id"));
  return out;
}

}  // namespace qm::db
