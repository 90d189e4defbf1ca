#pragma once
// Attachment content stored once by its hash under the attachments folder. Every writer of
// stored content (the chat's attachments, generated images) and blob sync name the file with
// blob_relative_path, and store it through store_blob_once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::services {

// The file extension (without a dot) of a MIME type, compared whole and case-sensitively; "bin"
// for any type the table does not list. Names stored attachments and fetched blobs.
std::string_view mime_to_extension(std::string_view mime_type);

// "files/" + hash + "." + extension, with one leading dot of the extension dropped.
std::string blob_relative_path(std::string_view content_hash, std::string_view extension);

struct StoredBlob {
  std::string storage_path;  // relative to the attachments folder
  bool written = false;      // false: an earlier file of the same content is reused
};

// Stores `bytes` (whose hash is `content_hash`) under `attachments_dir`. `found_storage_path`
// is the path a live row with the same hash names: it is reused only when it resolves inside
// the folder to a regular file of exactly the bytes' size. Otherwise the bytes are written to
// blob_relative_path(hash, extension) through a temporary file in the same folder renamed into
// place, so a reader or a second writer of the same content never sees a half-written file.
std::expected<StoredBlob, std::string> store_blob_once(const std::filesystem::path& attachments_dir,
                                                        std::string_view bytes, std::string_view content_hash,
                                                        std::string_view extension,
                                                        const std::optional<std::string>& found_storage_path);

// Removes a stored file by its storage path; failures are ignored (clean-up only).
void remove_stored_blob(const std::filesystem::path& attachments_dir, std::string_view storage_path);

}  // namespace qm::services
