#include "src/db/conversations/attachments.h"

#include <nlohmann/json.hpp>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/row_read.h"

namespace qm::db {
namespace {
using namespace rowread;

constexpr const char* kFileCols =
    "SELECT id, file_name, file_size, mime_type, storage_path, content_hash, created_at\n"
    "             FROM files WHERE files.deleted_at IS NULL";

FileAttachment read_file_row(const Row& r) {
  return {text(r, "id"),           text(r, "file_name"),    i64(r, "file_size"),
          text(r, "mime_type"),    text(r, "storage_path"), text(r, "content_hash"),
          text(r, "created_at")};
}

}  // namespace

std::optional<FileAttachment> find_file_by_content_hash(Connection& conn, const std::string& content_hash) {
  auto row = conn.query_opt(std::string(kFileCols) + " AND content_hash = ? LIMIT 1", content_hash);
  if (!row) return std::nullopt;
  return read_file_row(*row);
}

FileAttachment load_file_attachment(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kFileCols) + " AND id = ?", id);
  if (!row) throw StoreError::not_found("File attachment not found");
  return read_file_row(*row);
}

FileAttachment insert_file(Connection& conn, const std::string& file_name, const std::string& mime_type,
                           const std::string& storage_path, const std::string& content_hash,
                           std::int64_t file_size) {
  const std::string id = qm::uuid_v7();
  const std::string now = qm::now_rfc3339();
  conn.execute(
      "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, "
      "created_at, updated_at)\n             VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, file_name, file_size, mime_type, storage_path, content_hash, now, now);
  return load_file_attachment(conn, id);
}

void link_message_attachment(Connection& conn, const std::string& message_id, const std::string& file_id,
                             std::optional<std::int32_t> display_order) {
  const std::string now = qm::now_rfc3339();
  // The natural key (message, file) also covers soft-deleted links: such a link is brought back
  // with the new order instead of the call succeeding while the attachment stays hidden.
  conn.execute(
      "INSERT INTO message_attachments\n"
      "             (id, message_id, attachment_type, attachment_id, display_order, created_at, "
      "updated_at)\n"
      "             VALUES (?1, ?2, 'file', ?3, ?4, ?5, ?5)\n"
      "ON CONFLICT(message_id, attachment_id) DO UPDATE SET\n"
      "  deleted_at = NULL, attachment_type = 'file', display_order = excluded.display_order,\n"
      "  created_at = excluded.created_at, updated_at = excluded.updated_at\n"
      "  WHERE message_attachments.deleted_at IS NOT NULL",
      qm::uuid_v7(), message_id, file_id, display_order.value_or(0), now);
}

std::vector<UserAttachment> load_message_attachments(Connection& conn, const std::string& message_id) {
  auto links = conn.query(
      "SELECT attachment_id, display_order\n"
      "             FROM message_attachments\n"
      "             WHERE message_attachments.deleted_at IS NULL AND message_id = ?\n"
      "             ORDER BY display_order, created_at, id",
      message_id);
  std::vector<UserAttachment> out;
  out.reserve(links.size());
  for (const Row& link : links) {
    try {
      out.push_back({load_file_attachment(conn, text(link, "attachment_id"))});
    } catch (const std::exception&) {
      // A missing or removed file leaves only its own entry out.
    }
  }
  return out;
}

std::string file_attachment_to_json_string(const FileAttachment& file) {
  return file.to_json().dump();
}

std::vector<std::string> list_conversation_attachment_paths(Connection& conn, const std::string& conversation_id) {
  std::vector<std::string> out;
  for (const auto& row : conn.query(
           "SELECT DISTINCT f.storage_path\n             FROM files f\n"
           "             JOIN message_attachments ma ON ma.attachment_id = f.id\n"
           "             JOIN messages m ON m.id = ma.message_id\n"
           "             WHERE f.deleted_at IS NULL AND ma.deleted_at IS NULL\n"
           "               AND m.deleted_at IS NULL AND m.conversation_id = ?",
           conversation_id))
    out.push_back(row.get<std::string>(0));
  return out;
}

}  // namespace qm::db
