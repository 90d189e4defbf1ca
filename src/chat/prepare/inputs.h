#pragma once
// The records that travel inside the chat commands' arguments: attached files and images. They
// arrive from the interface and are never stored in this form. The per-request sampling
// overrides are the stored record of the sampling values (db::ModelParameterOverrides).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/strict.h"
#include "src/db/conversations/requests.h"

namespace qm::chat {

struct FileAttachmentInput {
  static constexpr std::string_view json_name = "FileAttachmentInput";
  static FileAttachmentInput read_json(qm::json::Record& r);

  std::string name;
  std::string content;                // the text, or the text extracted from a document
  std::optional<std::string> base64;  // the file's bytes, when sent
  std::string mime_type;
};

struct ImageAttachmentInput {
  static constexpr std::string_view json_name = "ImageAttachmentInput";
  static ImageAttachmentInput read_json(qm::json::Record& r);

  std::string name;
  std::string base64;  // bare base64 or a data URL
  std::string mime_type;
};

// Attachments may total at most this many bytes of text (200 MiB).
inline constexpr std::uint64_t kAttachmentLimitBytes = 200ull * 1024 * 1024;

// The byte total the limit is checked against: every image's base64 text and every file's
// content and base64 texts.
std::uint64_t attachment_bytes(const std::optional<std::vector<ImageAttachmentInput>>& images,
                               const std::optional<std::vector<FileAttachmentInput>>& files);

// Nothing when the total is within the limit, else the refusal text.
std::optional<std::string> check_attachment_size(std::uint64_t total);

// Log renderings of optional values: None, or Some(value) with texts quoted and escaped.
std::string debug_opt(const std::optional<std::string>& v);
std::string debug_opt(const std::optional<bool>& v);
std::string debug_opt(const std::optional<std::int64_t>& v);
std::string debug_opt(const std::optional<double>& v);
std::string debug_opt(const std::optional<std::vector<std::string>>& v);
std::string debug_opt(const std::optional<db::ModelParameterOverrides>& v);
std::string debug_count(std::optional<std::size_t> n);

}  // namespace qm::chat
