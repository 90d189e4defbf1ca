#pragma once
// The model inputs of a turn's attachments read back from storage: what a regenerated turn,
// or one that reuses earlier attachments, sends again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/chat/turn/turn.h"
#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/message_builder.h"
#include "src/chat/prepare/request.h"
#include "src/db/sqlite/db.h"

namespace qm::chat {

inline constexpr std::string_view kAttachmentTarget = "quillmere_desktop_lib::commands::chat::attachment_processing";

struct TurnAttachments {
  std::vector<ImageAttachmentInput> images;
  std::vector<FileInput> files;
  std::vector<std::optional<std::string>> file_storage_paths;  // one per file
  std::vector<qm::chat::TurnImageFile> image_refs;
};

// The request's images as the model takes them: data URLs and plain base64 decoded, each image
// fitted to the model's limits, its MIME type the detected format. An image that does not
// decode or cannot be fitted is left out with a log line.
std::vector<ImageAttachmentInput> prepare_image_inputs(std::optional<std::vector<ImageAttachmentInput>> images);

// The request's files as the model takes them: base64 data decoded into the document's bytes;
// a file whose data does not decode is left out with a log line.
std::vector<FileInput> prepare_file_inputs(std::optional<std::vector<FileAttachmentInput>> files);

struct FittedAttachment {
  std::string mime_type;
  std::string base64;
};

// The image within the model's limits: unchanged (and `encoded`, the text its bytes came from,
// reused) when it already fits, re-encoded otherwise; nothing, with a log line, when it cannot
// be fitted.
std::optional<FittedAttachment> fit_image_attachment(std::string_view name, std::string_view bytes,
                                                     std::optional<std::string_view> encoded);

enum class StoredKind { Image, OfficeOrVideo, Pdf, Other };

// By MIME type first (image/...), then by the storage path's extension, case-insensitively.
StoredKind classify_stored_attachment(std::string_view mime_type, std::string_view storage_path);

// Reads the message's stored attachments from `attachments_dir`. A file that is missing, not
// inside the folder, or (for text) not UTF-8 is logged and left out; the turn goes on.
TurnAttachments load_stored_attachment_inputs(db::Connection& conn, const std::filesystem::path& attachments_dir,
                                              const std::string& user_message_id);

// The attachment step of a turn (after reused attachments are linked): the request's images and
// files are prepared and stored; a regenerated turn, or one that reuses earlier attachments,
// then reads its inputs back from what is stored for the user message. Never fails.
// The request's images and files are moved out of it.
TurnAttachments prepare_turn_attachments(ChatRequest& r);

// Where the shell tool's copies of attachments go: present only when the turn uses bash and the
// attachments folder is known.
std::optional<BashCopyTarget> bash_copy_target_for(const std::string& conversation_id, bool uses_bash);

}  // namespace qm::chat
