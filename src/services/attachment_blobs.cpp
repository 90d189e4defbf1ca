/*
 * Keeps attachment bytes in files named by their content hash. store_blob_once first offers the
 * path the caller found to reusable, and otherwise writes a temporary file and renames it to the
 * name blob_relative_path gives. Checks, writes and removals of files go through an open folder
 * descriptor plus a bare file name. Nothing is remembered between calls.
 */
#include "src/services/attachment_blobs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/fs/file_open.h"
#include "src/services/safe_path.h"

namespace qm::services {
namespace {

namespace fs = std::filesystem;

// True when `stored` names, inside the folder and without crossing a link, a regular file of
// `size` bytes.
bool reusable(const fs::path& attachments_dir, const std::string& stored, std::uint64_t size) {
  auto full = resolve_inside(attachments_dir, stored);
  if (!full) return false;
  const fs::path rel = full->lexically_relative(attachments_dir);
  // No relative form, or a path ending in a slash, leaves no file name to look up.
  if (rel.empty() || rel.filename().empty()) return false;
  auto top = fsys::open_folder(attachments_dir);
  if (!top) return false;
  auto folder = fsys::open_folder_at(top->get(), rel.parent_path());
  if (!folder) return false;
  struct stat st{};
  // Without following links, a link is described as itself and so fails the regular-file test
  // below.
  if (::fstatat(folder->get(), rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Only the size is compared; the bytes are not read or hashed again.
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

}  // namespace

std::string_view mime_to_extension(std::string_view mime_type) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"text/html", "html"},  {"image/png", "png"},      {"image/gif", "gif"},
      {"text/plain", "txt"},  {"image/jpeg", "jpg"},     {"image/webp", "webp"},
      {"text/markdown", "md"}, {"application/pdf", "pdf"}, {"application/json", "json"},
  };
  // Parameters are not stripped: "text/html; charset=utf-8" equals no row and gives "bin".
  for (const auto& [mime, ext] : kTable) {
    if (mime == mime_type) return ext;
  }
  return "bin";
}

std::string blob_relative_path(std::string_view content_hash, std::string_view extension) {
  // "png" and ".png" both give "files/<hash>.png"; an empty extension leaves the name ending in a
  // dot.
  if (extension.starts_with('.')) extension.remove_prefix(1);
  std::string out = "files/";
  out += content_hash;
  out += '.';
  out += extension;
  return out;
}

std::expected<StoredBlob, std::string> store_blob_once(const fs::path& attachments_dir, std::string_view bytes,
                                                        std::string_view content_hash, std::string_view extension,
                                                        const std::optional<std::string>& found_storage_path) {
  // A reused path comes back unchanged, even when its extension differs from the one asked for.
  if (found_storage_path && reusable(attachments_dir, *found_storage_path, bytes.size()))
    return StoredBlob{*found_storage_path, false};
  if (!is_content_hash(content_hash)) return std::unexpected(std::string("invalid content hash"));
  if (extension.starts_with('.')) extension.remove_prefix(1);
  // A slash would move the file into another folder, and a NUL would cut the name short at c_str()
  // in the rename.
  if (extension.find('/') != std::string_view::npos || extension.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid file extension"));
  const std::string storage_path = blob_relative_path(content_hash, extension);
  std::error_code ec;
  // The error code is not read; if the folder is still missing, opening it next reports the
  // failure.
  fs::create_directories(attachments_dir, ec);
  auto top = fsys::open_folder(attachments_dir);
  if (!top) return std::unexpected(top.error());
  const fs::path rel(storage_path);
  auto folder = fsys::make_folders_at(top->get(), rel.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const std::string name = rel.filename().string();
  std::string temp_name;
  auto fd = fsys::create_temporary(folder->get(), "." + std::string(content_hash.substr(0, 16)) + ".tmp-", temp_name);
  if (!fd) return std::unexpected(fd.error());
  if (auto ok = fsys::write_all(fd->get(), bytes); !ok) {
    (void)fsys::remove_at(folder->get(), temp_name, false);
    return std::unexpected(ok.error());
  }
  fd = fsys::Fd();
  // Replaces any file already at this name, such as one whose size failed the reuse check.
  if (::renameat(folder->get(), temp_name.c_str(), folder->get(), name.c_str()) != 0) {
    // Saved first, because the clean-up call may change errno.
    const int err = errno;
    (void)fsys::remove_at(folder->get(), temp_name, false);
    return std::unexpected(std::string(std::strerror(err)));
  }
  return StoredBlob{storage_path, true};
}

void remove_stored_blob(const fs::path& attachments_dir, std::string_view storage_path) {
  auto full = join_inside(attachments_dir, storage_path);
  if (!full) return;
  const fs::path rel = full->lexically_relative(attachments_dir);
  auto top = fsys::open_folder(attachments_dir);
  if (!top) return;
  auto folder = fsys::open_folder_at(top->get(), rel.parent_path());
  if (!folder) return;
  (void)fsys::remove_at(folder->get(), rel.filename().string(), false);
}

}  // namespace qm::services
