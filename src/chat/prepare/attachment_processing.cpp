/*
 * Builds the images and files that go to the model with a chat turn, from the request's own data
 * or from what is stored for the user message. prepare_turn_attachments decodes the request's data
 * and stores it; when the turn is regenerated or reuses attachments, it then reads back everything
 * stored for the message and returns that instead, so storing has to come first. Images from both
 * sources pass through fit_image_attachment. An attachment that can't be decoded, fitted or read
 * is logged and left out, and the others still go.
 */
#include "src/chat/prepare/attachment_processing.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/pdf/pdf.h"
#include "platform/crypto/base64.h"
#include "platform/text/ascii.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/utf8_check.h"
#include "src/chat/prepare/attachment_storage.h"
#include "src/db/conversations/attachments.h"
#include "src/services/storage.h"

namespace qm::chat {
namespace {

constexpr std::string_view kAttachmentProcessingLogTarget = kAttachmentTarget;

// Whatever keeps the file from opening is reported with the same message.
std::optional<std::string> read_bytes(const std::filesystem::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = "No such file or directory";
    return std::nullopt;
  }
  std::ostringstream ss;
  // For an empty file this sets the stream's failbit, but str() still returns an empty string, so
  // an empty file counts as read and not as missing.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// An image that needed no re-encoding keeps its bytes, so base64 text the caller already has is
// reused instead of being computed again. `encoded` must therefore be the encoding of exactly
// these `bytes`. The MIME type comes from the fitting result, not from the caller.
std::optional<FittedAttachment> fit_image_attachment(std::string_view name, std::string_view bytes,
                                                     std::optional<std::string_view> encoded) {
  auto fitted = documents::images::fit_image_for_model(bytes);
  if (!fitted) {
    qm::log::error(kAttachmentProcessingLogTarget, "🖼️  [attachment] Dropping image {}: {}", name, fitted.error());
    return std::nullopt;
  }
  if (!fitted->reencoded)
    return FittedAttachment{std::move(fitted->mime_type),
                            encoded ? std::string(*encoded) : crypto::base64_encode(bytes)};
  qm::log::info(kAttachmentProcessingLogTarget, "🖼️  [attachment] Fitted {} to {}x{} {} ({} -> {} bytes)", name,
                fitted->width, fitted->height, fitted->mime_type, bytes.size(), fitted->data.size());
  return FittedAttachment{std::move(fitted->mime_type), crypto::base64_encode(std::string_view(fitted->data))};
}

std::vector<ImageAttachmentInput> prepare_image_inputs(std::optional<std::vector<ImageAttachmentInput>> images) {
  std::vector<ImageAttachmentInput> out;
  // A missing list and an empty one both give an empty result.
  if (!images) return out;
  if (!images->empty())
    qm::log::info(kAttachmentProcessingLogTarget, "🖼️  [attachment] Processing {} image attachments", images->size());
  for (auto& img : *images) {
    std::string_view data = img.base64;
    // Plain base64 and data URLs are both accepted. In "data:image/png;base64,AAAA" the marker is
    // found at 14, and the data begins 8 characters later, at 22. The type named in the URL is not
    // used.
    if (data.size() >= 5 && data.starts_with("data:")) {
      const auto marker = data.find(";base64,", 5);
      if (marker == std::string_view::npos) {
        qm::log::warn(kAttachmentProcessingLogTarget, "🖼️  [attachment] Malformed data URL for {}, skipping", img.name);
        continue;
      }
      data = data.substr(marker + 8);
    }
    auto bytes = crypto::base64_decode(data);
    if (!bytes) {
      qm::log::error(kAttachmentProcessingLogTarget, "🖼️  [attachment] Invalid base64 for {}: {}", img.name,
                     bytes.error());
      continue;
    }
    // Passes `data`, without any URL prefix, as the ready encoding; it is a view into img.base64,
    // which must stay untouched until this call is done.
    auto fitted = fit_image_attachment(
        img.name, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), data);
    if (!fitted) continue;
    qm::log::info(kAttachmentProcessingLogTarget, "   - Parsed image: {} - {} ({} chars)", img.name, fitted->mime_type,
                  fitted->base64.size());
    // The name is moved out last, because the log lines above still need it.
    out.push_back({std::move(img.name), std::move(fitted->base64), std::move(fitted->mime_type)});
  }
  return out;
}

std::vector<FileInput> prepare_file_inputs(std::optional<std::vector<FileAttachmentInput>> files) {
  std::vector<FileInput> out;
  if (!files) return out;
  if (!files->empty())
    qm::log::info(kAttachmentProcessingLogTarget, "📄 [attachment] Processing {} file attachments", files->size());
  for (auto& f : *files) {
    // The text sent along is kept even when base64 data follows, so a file can carry both its text
    // and its bytes.
    FileInput in{std::move(f.name), std::move(f.content), std::move(f.mime_type), std::nullopt};
    std::size_t size = in.text.size();
    if (f.base64) {
      auto bytes = crypto::base64_decode(*f.base64);
      if (!bytes) {
        qm::log::error(kAttachmentProcessingLogTarget, "📄 [attachment] Invalid base64 for {}: {}", in.name,
                       bytes.error());
        // Data that doesn't decode drops the whole file, including any text that came with it.
        continue;
      }
      in.binary = std::string(bytes->begin(), bytes->end());
      size = in.binary->size();
    }
    qm::log::info(kAttachmentProcessingLogTarget, "   - File: {} ({} bytes/chars, {}, binary={})", in.name, size,
                  in.mime_type, in.binary ? "true" : "false");
    out.push_back(std::move(in));
  }
  return out;
}

StoredKind classify_stored_attachment(std::string_view mime_type, std::string_view storage_path) {
  // The MIME type is tested before the extension, so "image/png" stored under a name ending in
  // ".pdf" is still an image.
  if (text::ascii_lower(mime_type).starts_with("image/")) return StoredKind::Image;
  const std::string ext = text::ascii_lower(std::filesystem::path(std::string(storage_path)).extension().string());
  // extension() includes the dot: ".PDF" is lowercased and becomes "pdf". A path without an
  // extension gives an empty string and ends up as Other.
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
    // If the list can't be loaded, the turn goes on without stored attachments instead of failing.
    qm::log::error(kAttachmentProcessingLogTarget, "Failed to load attachments of {}: {}", user_message_id, e.what());
    return out;
  }
  for (const auto& a : stored) {
    const auto& f = a.file;
    std::string error;
    std::optional<std::string> bytes;
    // A storage path that is refused here is handled like a file that can't be read: it is logged
    // and skipped.
    auto path = services::join_inside(attachments_dir, f.storage_path);
    if (!path) error = path.error();
    else bytes = read_bytes(*path, error);
    const StoredKind kind = classify_stored_attachment(f.mime_type, f.storage_path);
    // This kind is passed on as text, so its bytes must be valid UTF-8. The other kinds travel as
    // bytes or as a fitted image and are not checked.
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
    // Images `continue` past the end of the loop body, while file kinds `break` to the push after
    // the switch. That keeps file_storage_paths index for index in step with `files`.
    switch (kind) {
      case StoredKind::Image: {
        auto fitted = fit_image_attachment(f.file_name, *bytes, std::nullopt);
        // Leaving before both pushes keeps `images` and `image_refs` the same length.
        if (!fitted) continue;
        out.images.push_back({f.file_name, std::move(fitted->base64), std::move(fitted->mime_type)});
        out.image_refs.push_back({f.file_name, f.storage_path});
        continue;
      }
      case StoredKind::Other:
        out.files.push_back({f.file_name, std::move(*bytes), f.mime_type, std::nullopt});
        break;
      case StoredKind::Pdf: {
        // A PDF goes with its text layer; one that yields none still goes, as its bytes.
        auto text = documents::pdf::extract_pdf_text(*bytes);
        out.files.push_back({f.file_name, text ? std::move(*text) : std::string(), f.mime_type, std::move(*bytes)});
        break;
      }
      case StoredKind::OfficeOrVideo:
        // The text stays empty, and the content goes along as bytes alone.
        out.files.push_back({f.file_name, "", f.mime_type, std::move(*bytes)});
        break;
    }
    out.file_storage_paths.push_back(f.storage_path);
  }
  qm::log::info(kAttachmentProcessingLogTarget, "📎 [attachment] Reusing {} image(s) and {} file(s) from storage for {}", out.images.size(),
                out.files.size(), user_message_id);
  return out;
}

TurnAttachments prepare_turn_attachments(ChatRequest& r) {
  TurnAttachments out;
  // The request's attachment data (up to 200 MiB) is taken over, not copied.
  out.images = prepare_image_inputs(std::exchange(r.args.images, std::nullopt));
  // The exchange leaves the request without its files, so later code can't read them from `r`
  // again.
  out.files = prepare_file_inputs(std::exchange(r.args.files, std::nullopt));
  // The directory and a database connection are asked for just when there is something to store.
  if (!out.files.empty() || !out.images.empty()) {
    if (auto dir = services::get_attachments_dir()) {
      auto conn = r.state.db.main->acquire();
      const AttachmentTarget target{*dir, r.args.conversation_id, r.user_message_id};
      out.file_storage_paths = process_file_attachments(*conn, r.app, out.files, target);
      out.image_refs = process_image_attachments(*conn, r.app, out.images, target);
    } else {
      qm::log::error(kChatTarget, "Attachments directory unavailable: {}", dir.error());
      // The files still go with the turn; one empty path per file keeps the two lists the same
      // length.
      out.file_storage_paths.assign(out.files.size(), std::nullopt);
    }
  }
  // A turn with new attachments alone is complete here and needs no second read from disk.
  if (!r.is_regenerate && r.reuse_attachment_ids().empty()) return out;
  // The stored source: what is stored for the message now, the reused and the new alike.
  auto dir = services::get_attachments_dir();
  if (!dir) {
    qm::log::error(kChatTarget, "Attachments directory unavailable: {}", dir.error());
    // The result is empty here even if the request brought attachments of its own.
    return {};
  }
  // The connection is a temporary that lives until the end of the full expression, so it stays
  // valid throughout the call.
  return load_stored_attachment_inputs(*r.state.db.main->acquire(), *dir, r.user_message_id);
}

// Gives a target when bash is in use and both directories can be resolved. A directory error is
// not logged; the caller just gets none.
std::optional<BashCopyTarget> bash_copy_target_for(const std::string& conversation_id, bool uses_bash) {
  if (!uses_bash) return std::nullopt;
  auto dir = services::get_attachments_dir();
  if (!dir) return std::nullopt;
  auto scratch = services::get_sandbox_scratch_dir(conversation_id);
  if (!scratch) return std::nullopt;
  return BashCopyTarget{*dir, *scratch / "attachments"};
}

}  // namespace qm::chat
