#pragma once
// Messages and the message tree: every message may name a parent; messages with one parent
// are sibling branches; a conversation's active_message_id names the shown leaf.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/db/conversations/common.h"
#include "src/db/conversations/records.h"
#include "src/db/conversations/requests.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// Stores a new message under a fresh UUID v7 id. The message row, its full-text row and the
// conversation's active leaf are written in one transaction; inside a caller's transaction,
// that transaction covers them (no savepoint; a failure part-way dooms it, see Transaction).
Message insert_message(Connection& conn, const CreateMessageRequest& req);
Message insert_message_with_id(Connection& conn, const std::string& id, const CreateMessageRequest& req);
// The same, for a request the caller gives up: its content's storage is let go once the
// message row and the segmented form are built from it, before the full-text row is written
// (which SQLite holds three times over: the segmented text, its own copy and its record), and
// the returned message's content is read back from the stored row into one buffer.
Message insert_message(Connection& conn, CreateMessageRequest&& req);
Message insert_message_with_id(Connection& conn, const std::string& id, CreateMessageRequest&& req);

std::optional<Message> load_message(Connection& conn, const std::string& id);

// The live leaf shown for the conversation, repairing a stored leaf that names no live message
// of it. Never fails: failures count as "nothing found".
std::optional<std::string> resolve_active_leaf(Connection& conn, const std::string& conversation_id);

// Moves the shown leaf of a live conversation (no row matched is not an error).
void update_active_message(Connection& conn, const std::string& conversation_id,
                           const std::string& message_id);

// Decodes rows with the eight message columns, by name, in row order.
std::vector<Message> collect_messages(const std::vector<Row>& rows);

// The id a client-sent message is stored under: a fresh UUID v7 when none is given, the given
// text unchanged when it reads as a UUID; otherwise StoreError "Invalid message id: {id}".
std::string normalize_message_id(const std::optional<std::string>& id);

StoreError message_not_found_error(const std::string& id);

// Paging cursor of branch listing: (created_at, id) of the first message not wanted.
struct BranchCursor {
  std::string created_at;
  std::string id;
};

// The shown branch, root first, leaf last. With a limit, the newest `limit` messages (older
// than the cursor when one is given). A cursor without a limit is refused.
std::vector<Message> load_branch_messages(Connection& conn, const std::string& conversation_id,
                                          std::optional<std::int64_t> limit,
                                          const std::optional<BranchCursor>& before);

// The same listing as the JSON array of the messages' to_json() forms, the text dump() writes
// for it, written straight from the rows (no records, no JSON tree). Nothing when a text of it
// is not valid UTF-8 or a column holds what no record would: the caller then goes the records'
// way, which answers such rows as it always has.
std::optional<std::string> load_branch_messages_json(Connection& conn, const std::string& conversation_id,
                                                     std::optional<std::int64_t> limit,
                                                     const std::optional<BranchCursor>& before);

}  // namespace qm::db
