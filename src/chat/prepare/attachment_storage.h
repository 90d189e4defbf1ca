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
#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/message_builder.h"
#include "src/db/sqlite/db.h"
#include "src/state/managed.h"

namespace qm::chat {

// Where one message's new attachments go: the folder and the message (and its conversation,
// named in the announcement).
struct AttachmentTarget {
  std::filesystem::path attachments_dir;
  std::string conversation_id;
  std::string user_message_id;
};

// The extension a newly stored file gets: "pdf" or "txt" for a PDF (with or without its bytes),
// else the name's own extension with its case kept, "txt" when it has none.
std::string stored_file_extension(const FileInput& file);

// One storage path ("files/<hash>.<ext>") per file, in order; absent where the file was not
// saved or not recorded (logged). A file recorded but not linked keeps its path, row and
// stored file, and is not announced.
std::vector<std::optional<std::string>> process_file_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                                 const std::vector<FileInput>& files,
                                                                 const AttachmentTarget& target);

// The prepared images (plain base64 of the fitted image, its detected MIME type): the stored
// and linked ones (name and storage path), in order.
std::vector<qm::chat::TurnImageFile> process_image_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                               const std::vector<ImageAttachmentInput>& images,
                                                               const AttachmentTarget& target);

}  // namespace qm::chat
