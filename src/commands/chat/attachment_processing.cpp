/*
 * Rebuilds a turn's image and file inputs from the attachments stored for a user message. Each
 * row's path is resolved inside the attachments folder, its bytes are read, and its kind decides
 * which list it joins and in what form. An attachment that fails any step is logged and skipped.
 */
#include "src/commands/chat/attachment_processing.h"

#include <fstream>
#include <sstream>

#include "platform/crypto/base64.h"
#include "platform/text/ascii.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/utf8_check.h"
#include "src/db/conversations/attachments.h"

namespace qm::commands::chat {
namespace {

constexpr std::string_view kAttachmentProcessingLogTarget = kAttachmentTarget;

std::optional<std::string> read_bytes(const std::filesystem::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "No such file or directory";
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// An "image/PNG" type gives Image whatever the path says. Otherwise only the extension counts:
// "files/ab.PDF" becomes "pdf" and gives Pdf, while a PDF type on a ".txt" path gives Other.
StoredKind classify_stored_attachment(std::string_view mime_type, std::string_view storage_path) {
  if (text::ascii_lower(mime_type).starts_with("image/")) return StoredKind::Image;
  const std::string ext = text::ascii_lower(std::filesystem::path(std::string(storage_path)).extension().string());
  // Drops the leading dot; the empty case is split off because substr(1) on an empty string
  // throws.
  const std::string e = ext.empty() ? "" : ext.substr(1);
  static const char* const office[] = {"docx", "docm", "xlsx", "xlsm", "pptx", "pptm",
                                       "mp4",  "mov",  "m4v",  "mkv",  "avi",  "webm"};
  for (const char* o : office)
    if (e == o) return StoredKind::OfficeOrVideo;
  if (e == "pdf") return StoredKind::Pdf;
  return StoredKind::Other;
}

TurnAttachments load_stored_attachment_inputs(db::Connection& conn, const std::filesystem::path& attachments_dir,
                                              const std::string& user_message_id) {
  TurnAttachments out;
  std::vector<db::UserAttachment> stored;
  try {
    stored = db::load_message_attachments(conn, user_message_id);
  } catch (const std::exception& e) {
    qm::log::error(kAttachmentProcessingLogTarget, "Failed to load attachments of {}: {}", user_message_id, e.what());
    // A failed query returns empty inputs instead of throwing, so the caller can't tell it from a
    // message without attachments.
    return out;
  }
  for (const auto& a : stored) {
    const auto& f = a.file;
    std::string error;
    std::optional<std::string> bytes;
    // A refused path leaves `bytes` empty and so ends in the same warning as a failed read.
    auto path = services::join_inside(attachments_dir, f.storage_path);
    if (!path) error = path.error();
    else bytes = read_bytes(*path, error);
    const StoredKind kind = classify_stored_attachment(f.mime_type, f.storage_path);
    // Only Other is sent as text and must be UTF-8; images and documents are binary and skip the
    // check.
    if (bytes && kind == StoredKind::Other) {
      if (auto ok = services::check_utf8(*bytes); !ok) {
        error = ok.error();
        bytes.reset();
      }
    }
    if (!bytes) {
      qm::log::warn(kAttachmentProcessingLogTarget, "📎 [attachment] {} is not available locally ({}); regenerating without it", f.file_name, error);
      continue;
    }
    switch (kind) {
      case StoredKind::Image:
        out.images.push_back({f.file_name, crypto::base64_encode(std::string_view(*bytes)), f.mime_type});
        out.image_refs.push_back({f.file_name, f.storage_path});
        // Goes on to the next attachment, past the push after the switch, which keeps
        // `file_storage_paths` in step with `files`.
        continue;
      case StoredKind::Other:
        out.files.push_back({f.file_name, std::move(*bytes), f.mime_type, std::nullopt});
        break;
      case StoredKind::Pdf:
      case StoredKind::OfficeOrVideo:
        // Documents go as their bytes; their text is extracted where documents are read.
        out.files.push_back({f.file_name, "", f.mime_type, std::move(*bytes)});
        break;
    }
    out.file_storage_paths.push_back(f.storage_path);
  }
  qm::log::info(kAttachmentProcessingLogTarget, "📎 [attachment] Reusing {} image(s) and {} file(s) from storage for {}", out.images.size(),
                out.files.size(), user_message_id);
  return out;
}

}  // namespace qm::commands::chat
