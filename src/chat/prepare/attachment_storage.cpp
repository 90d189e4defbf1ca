#include "src/chat/prepare/attachment_storage.h"

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/blake3.h"
#include "platform/text/ascii.h"
#include "src/services/attachment_blobs.h"
#include "src/services/utf8_check.h"
#include "src/chat/turn/save.h"
#include "src/services/logger.h"
#include "src/db/conversations/attachments.h"

namespace qm::chat {
namespace {

constexpr std::string_view kAttachmentStorageLogTarget = "quillmere_desktop_lib::commands::chat::attachment_processing";
namespace fs = std::filesystem;

// How one kind of attachment words its log lines.
struct Wording {
  std::string_view kind;          // "file" or "image"
  std::string_view record_kind;   // "" or "image " in "Failed to create file record for ..."
  std::string_view saved_prefix;  // the emoji and tag of the saved line
};
constexpr Wording kFileWording{"file", "", "📎 [attachment] Saved file attachment"};
constexpr Wording kImageWording{"image", "image ", "🖼️ [attachment] Saved image attachment"};

void announce(const std::shared_ptr<AppHandle>& app, const AttachmentTarget& target, const std::string& file_id) {
  if (!app) return;
  try {
    app->emit("attachment-update", nlohmann::json{{"message_id", target.user_message_id},
                                                  {"conversation_id", target.conversation_id},
                                                  {"attachment_id", file_id}}
                                       .dump());
  } catch (...) {
    // Delivery is never relied on.
  }
}

// The outcome of storing one attachment: the storage path its row names (absent when it was
// not saved or not recorded) and whether it was linked and announced.
struct StoreOutcome {
  std::optional<std::string> storage_path;
  bool linked = false;
};

// Stores the bytes once by content, records a files row and links it to the message. Each
// failure is logged and ends this attachment alone: a failed write stores nothing, a failed
// insert removes a file it wrote (unless another row has come to name it), a failed link keeps
// the row and the file.
StoreOutcome store_one(db::Connection& conn, const std::shared_ptr<AppHandle>& app, const AttachmentTarget& target,
                       const Wording& w, const std::string& name, const std::string& mime_type, std::string_view bytes,
                       std::string_view extension) {
  StoreOutcome out;
  const std::string hash = crypto::blake3_hex(bytes);
  std::optional<db::FileAttachment> existing;
  try {
    existing = db::find_file_by_content_hash(conn, hash);
  } catch (const std::exception&) {
    // A failed lookup counts as no match: the content is written again.
  }
  std::optional<std::string> found;
  if (existing) found = existing->storage_path;
  auto stored = services::store_blob_once(target.attachments_dir, bytes, hash, extension, found);
  if (!stored) {
    qm::log::error(kAttachmentStorageLogTarget, "Failed to save {} {}: {}", w.kind, name, stored.error());
    return out;
  }
  if (!stored->written) {
    qm::log::info(kAttachmentStorageLogTarget, "♻️ [dedup] Reusing existing {} content for {} (hash: {}...)", w.kind,
                  name, hash.substr(0, 16));
  } else if (existing) {
    // The earlier row's file was gone, outside the folder or of another size: the bytes were
    // written again rather than linking the new row to nothing.
    qm::log::warn(kAttachmentStorageLogTarget, "♻️ [dedup] Stored content of {} was missing at {}; wrote it again",
                  name, existing->storage_path);
  }
  db::FileAttachment row;
  try {
    row = db::insert_file(conn, name, mime_type, stored->storage_path, hash, static_cast<std::int64_t>(bytes.size()));
  } catch (const std::exception& e) {
    qm::log::error(kAttachmentStorageLogTarget, "Failed to create file record for {}{}: {}", w.record_kind, name,
                   e.what());
    if (stored->written) {
      std::optional<db::FileAttachment> other;
      try {
        other = db::find_file_by_content_hash(conn, hash);
      } catch (const std::exception&) {
      }
      if (!other) services::remove_stored_blob(target.attachments_dir, stored->storage_path);
    }
    return out;
  }
  out.storage_path = stored->storage_path;
  try {
    // Every new link takes the default order: among themselves they read back by creation
    // time, the send's files before its images.
    db::link_message_attachment(conn, target.user_message_id, row.id, std::nullopt);
  } catch (const std::exception& e) {
    qm::log::error(kAttachmentStorageLogTarget, "Failed to link {} to message: {}", w.kind, e.what());
    return out;
  }
  out.linked = true;
  qm::log::info(kAttachmentStorageLogTarget, "{}{}: {} -> {}", w.saved_prefix, stored->written ? "" : " (dedup)", name,
                row.id);
  announce(app, target, row.id);
  return out;
}

}  // namespace

std::string stored_file_extension(const FileInput& file) {
  if (text::ascii_lower(file.mime_type) == "application/pdf") return file.binary ? "pdf" : "txt";
  std::string_view name = file.name;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  const auto slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (last == "." || last == ".." || dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return "txt";
  const std::string_view ext = last.substr(dot + 1);
  if (!services::check_utf8(ext)) return "txt";
  // The extension becomes part of a file name: one that holds a control character or a
  // backslash is not kept.
  for (unsigned char c : ext)
    if (c < 0x20 || c == 0x7f || c == '\\') return "txt";
  return std::string(ext);
}

std::vector<std::optional<std::string>> process_file_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                                 const std::vector<FileInput>& files,
                                                                 const AttachmentTarget& target) {
  std::vector<std::optional<std::string>> out;
  for (const FileInput& f : files) {
    const std::string_view bytes = f.binary ? std::string_view(*f.binary) : std::string_view(f.text);
    auto stored = store_one(conn, app, target, kFileWording, f.name, f.mime_type, bytes, stored_file_extension(f));
    out.push_back(std::move(stored.storage_path));
  }
  return out;
}

std::vector<qm::chat::TurnImageFile> process_image_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                               const std::vector<ImageAttachmentInput>& images,
                                                               const AttachmentTarget& target) {
  std::vector<qm::chat::TurnImageFile> out;
  for (const ImageAttachmentInput& img : images) {
    auto bytes = crypto::base64_decode(img.base64);
    if (!bytes) {
      qm::log::error(kAttachmentStorageLogTarget, "Failed to decode image {}: {}", img.name, bytes.error());
      continue;
    }
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto stored = store_one(conn, app, target, kImageWording, img.name, img.mime_type, data,
                            qm::chat::mime_to_extension(img.mime_type));
    if (!stored.linked) continue;
    out.push_back({img.name, std::move(*stored.storage_path)});
  }
  return out;
}

}  // namespace qm::chat
