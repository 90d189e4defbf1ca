#include "src/commands/chat/attachment_storage.h"

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/blake3.h"
#include "platform/fs/file_open.h"
#include "src/chat/turn/save.h"
#include "src/services/logger.h"
#include "src/db/conversations/attachments.h"

namespace qm::commands::chat {
namespace {

constexpr std::string_view kAttachmentStorageLogTarget = "quillmere_desktop_lib::commands::chat::attachment_processing";
namespace fs = std::filesystem;

// The extension of a user's file name, kept only when it is short plain ASCII (it becomes part
// of a path under the attachments folder); "bin" otherwise.
std::string safe_extension(const std::string& name, std::string_view fallback) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string(fallback);
  std::string ext = name.substr(dot + 1);
  if (ext.size() > 16) return std::string(fallback);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::string(fallback);
  }
  return ext;
}

// Writes the bytes under the folder unless a live row with the same content already names a
// stored file; inserts the row and links it. Returns the storage path. A new file whose row
// or link cannot be written is removed again.
std::expected<std::string, std::string> store_one(db::Connection& conn, const AttachmentTarget& target,
                                                  const std::string& file_name, const std::string& mime_type,
                                                  std::string_view bytes, std::string_view extension,
                                                  std::int32_t display_order, std::string& file_id) {
  const std::string hash = crypto::blake3_hex(bytes);
  std::optional<db::FileAttachment> existing;
  try {
    existing = db::find_file_by_content_hash(conn, hash);
  } catch (const std::exception&) {
    // Not found: stored under its own hash path.
  }
  // A stored copy is reused only under the hash path this code writes, so a row's path never
  // leads outside the folder.
  const std::string own_prefix = "files/" + hash + ".";
  std::string storage_path = own_prefix + std::string(extension);
  if (existing && existing->storage_path.starts_with(own_prefix) &&
      existing->storage_path.find('/', own_prefix.size()) == std::string::npos &&
      existing->storage_path.find("..") == std::string::npos)
    storage_path = existing->storage_path;
  // Written without following links and only when no file of that name exists yet: a stored
  // file of the same hash holds the same bytes.
  std::error_code ec;
  fs::create_directories(target.attachments_dir, ec);
  auto top = fsys::open_folder(target.attachments_dir);
  if (!top) return std::unexpected(top.error());
  const fs::path rel(storage_path);
  auto folder = fsys::make_folders_at(top->get(), rel.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const std::string name = rel.filename().string();
  bool written = false;
  if (auto fd = fsys::create_new(folder->get(), name)) {
    auto ok = fsys::write_all(fd->get(), bytes);
    if (!ok) {
      (void)fsys::remove_at(folder->get(), name, false);
      return std::unexpected(ok.error());
    }
    written = true;
  } else if (!fs::exists(target.attachments_dir / rel, ec)) {
    return std::unexpected(fd.error());
  }
  try {
    db::Transaction tx(conn);
    auto row = db::insert_file(conn, file_name, mime_type, storage_path, hash, static_cast<std::int64_t>(bytes.size()));
    db::link_message_attachment(conn, target.user_message_id, row.id, display_order);
    tx.commit();
    file_id = row.id;
  } catch (const std::exception& e) {
    if (written) (void)fsys::remove_at(folder->get(), name, false);
    return std::unexpected(std::string(e.what()));
  }
  return storage_path;
}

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

}  // namespace

std::vector<std::optional<std::string>> process_file_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                                 const std::vector<FileInput>& files,
                                                                 const AttachmentTarget& target) {
  std::vector<std::optional<std::string>> out;
  std::int32_t order = target.first_display_order;
  for (const FileInput& f : files) {
    const std::string_view bytes = f.binary ? std::string_view(*f.binary) : std::string_view(f.text);
    std::string file_id;
    auto stored = store_one(conn, target, f.name, f.mime_type, bytes, safe_extension(f.name, "txt"), order, file_id);
    if (!stored) {
      qm::log::error(kAttachmentStorageLogTarget, "📎 [attachment] Failed to store {}: {}", f.name, stored.error());
      out.emplace_back(std::nullopt);
      continue;
    }
    ++order;
    qm::log::info(kAttachmentStorageLogTarget, "📎 [attachment] Stored {} as {}", f.name, *stored);
    announce(app, target, file_id);
    out.emplace_back(std::move(*stored));
  }
  return out;
}

std::vector<qm::chat::TurnImageFile> process_image_attachments(db::Connection& conn, const std::shared_ptr<AppHandle>& app,
                                                               const std::vector<ImageAttachmentInput>& images,
                                                               const AttachmentTarget& target) {
  std::vector<qm::chat::TurnImageFile> out;
  std::int32_t order = target.first_display_order;
  for (const ImageAttachmentInput& img : images) {
    std::string_view data = img.base64;
    std::string mime = img.mime_type;
    if (data.starts_with("data:")) {
      const auto marker = data.find(";base64,");
      if (marker == std::string_view::npos) {
        qm::log::warn(kAttachmentStorageLogTarget, "🖼️  [attachment] Malformed data URL for {}, skipping", img.name);
        continue;
      }
      mime = std::string(data.substr(5, data.find(';') - 5));
      data = data.substr(marker + 8);
    }
    auto bytes = crypto::base64_decode(data);
    if (!bytes) {
      qm::log::warn(kAttachmentStorageLogTarget, "🖼️  [attachment] Could not decode {}, skipping", img.name);
      continue;
    }
    if (mime.empty()) mime = img.mime_type;
    std::string ext(qm::chat::mime_to_extension(mime));
    if (ext == "bin") ext = safe_extension(img.name, "bin");
    std::string file_id;
    auto stored = store_one(conn, target, img.name, mime,
                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), ext, order,
                            file_id);
    if (!stored) {
      qm::log::error(kAttachmentStorageLogTarget, "🖼️  [attachment] Failed to store {}: {}", img.name, stored.error());
      continue;
    }
    ++order;
    announce(app, target, file_id);
    out.push_back({img.name, std::move(*stored)});
  }
  return out;
}

}  // namespace qm::commands::chat
