#pragma once
// The model inputs of a turn's attachments read back from storage: what a regenerated turn,
// or one that reuses earlier attachments, sends again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/chat/turn/turn.h"
#include "src/commands/chat/inputs.h"
#include "src/commands/chat/message_builder.h"
#include "src/db/sqlite/db.h"

namespace qm::commands::chat {

inline constexpr std::string_view kAttachmentTarget = "quillmere_desktop_lib::commands::chat::attachment_processing";

struct TurnAttachments {
  std::vector<ImageAttachmentInput> images;
  std::vector<FileInput> files;
  std::vector<std::optional<std::string>> file_storage_paths;  // one per file
  std::vector<qm::chat::TurnImageFile> image_refs;
};

enum class StoredKind { Image, OfficeOrVideo, Pdf, Other };

// By MIME type first (image/...), then by the storage path's extension, case-insensitively.
StoredKind classify_stored_attachment(std::string_view mime_type, std::string_view storage_path);

// Reads the message's stored attachments from `attachments_dir`. A file that is missing, not
// inside the folder, or (for text) not UTF-8 is logged and left out; the turn goes on.
TurnAttachments load_stored_attachment_inputs(db::Connection& conn, const std::filesystem::path& attachments_dir,
                                              const std::string& user_message_id);

}  // namespace qm::commands::chat
