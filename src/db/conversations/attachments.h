#pragma once
// Stored files (shared by content hash) and their links to messages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/common.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// A live file with exactly this content hash, if any.
std::optional<FileAttachment> find_file_by_content_hash(Connection& conn, const std::string& content_hash);

FileAttachment insert_file(Connection& conn, const std::string& file_name, const std::string& mime_type,
                           const std::string& storage_path, const std::string& content_hash,
                           std::int64_t file_size);

// The live file; StoreError "File attachment not found" otherwise.
FileAttachment load_file_attachment(Connection& conn, const std::string& id);

// Links a file to a message (display order 0 when not given). Linking a live pair again keeps
// the first link; a pair whose link was soft-deleted is linked again (revived).
void link_message_attachment(Connection& conn, const std::string& message_id, const std::string& file_id,
                             std::optional<std::int32_t> display_order);

// The message's live links whose file is live, by (display_order, created_at). Links made in
// one step share their time (a fork's copies): their time-ordered ids keep the order they were
// made in.
std::vector<UserAttachment> load_message_attachments(Connection& conn, const std::string& message_id);

// The JSON text of a file record (without "type").
std::string file_attachment_to_json_string(const FileAttachment& file);

// The storage paths of the live files attached to live messages of the conversation, in the
// order the database returns them (no ordering asked).
std::vector<std::string> list_conversation_attachment_paths(Connection& conn, const std::string& conversation_id);

}  // namespace qm::db
