#pragma once
// Storing the new attachments of a user message: each file and image is written once under
// the attachments folder by its content hash (an identical stored file is reused), gets its
// files row, is linked to the message and announced with "attachment-update".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/chat/turn/turn.h"
#include "src/commands/chat/inputs.h"
#include "src/commands/chat/message_builder.h"
#include "src/db/sqlite/db.h"
#include "src/state/managed.h"

namespace qm::commands::chat {

// Where the links of one message's new attachments go: the folder, the message, and the
// first display order free after the attachments linked before them.
struct AttachmentTarget {
  std::filesystem::path attachments_dir;
  std::string conversation_id;
  std::string user_message_id;
  std::int32_t first_display_order = 0;
};

// One storage path ("files/<hash>.<ext>") per file, in order; absent where storing failed
// (logged). A failure leaves no row and no file of its own behind.
std::vector<std::optional<std::string>> process_file_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                                 const std::vector<FileInput>& files,
                                                                 const AttachmentTarget& target);

// The stored images (name and storage path); an image whose data does not decode is skipped.
std::vector<qm::chat::TurnImageFile> process_image_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                               const std::vector<ImageAttachmentInput>& images,
                                                               const AttachmentTarget& target);

}  // namespace qm::commands::chat
