/*
 * Keeps the text of fetched pages in files named by the hash of that text, and records each fetch
 * as a database row. The two halves meet only in the caller: the path and hash returned by the
 * store step belong in the row, and the row's path later goes to the read step. Inserting a row
 * does not check that its file exists.
 */
#include "src/web_fetch/store.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/crypto/blake3.h"
#include "platform/fs/file_open.h"
#include "src/db/sqlite/db.h"
#include "src/services/safe_path.h"

namespace qm::web_fetch {

void insert_fetch_result(db::Connection& conn, const db::FetchResult& f) {
  // Values bind by position, so the column list, the placeholders and the arguments must change
  // together and keep one order.
  conn.execute(
      "INSERT INTO fetch_results (id, source_type, source_id, url, title, description, storage_path, "
      "content_type, original_mime, status, error, keywords, headings, original_size, processed_size, "
      "favicon_url, content_hash, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      f.id, f.source_type, f.source_id, f.url, f.title, f.description, f.storage_path, f.content_type,
      f.original_mime, f.status, f.error, f.keywords, f.headings, f.original_size, f.processed_size, f.favicon_url,
      f.content_hash, f.created_at, f.updated_at);
}

std::expected<StoredContent, std::string> store_fetch_content(const std::filesystem::path& attachments_dir,
                                                              std::string_view text) {
  StoredContent out;
  out.content_hash = crypto::blake3_hex(text);
  out.storage_path = "fetch/" + out.content_hash + ".md";
  std::error_code ec;
  // The error code is not looked at here; a folder that could not be made shows up as the failure
  // of the open that follows.
  std::filesystem::create_directories(attachments_dir, ec);
  auto top = fsys::open_folder(attachments_dir);
  if (!top) return std::unexpected(top.error());
  auto folder = fsys::make_folders_at(top->get(), "fetch");
  if (!folder) return std::unexpected(folder.error());
  const std::string name = out.content_hash + ".md";
  // A file under this hash holds this text; one that went missing is written again.
  if (auto existing = fsys::open_regular_read(folder->get(), name)) return out;
  // Written beside the target and renamed over it, so a reader never sees half a file.
  std::string temp;
  auto fd = fsys::create_temporary(folder->get(), ".fetch-", temp);
  if (!fd) return std::unexpected(fd.error());
  if (auto ok = fsys::write_all(fd->get(), text); !ok) {
    (void)fsys::remove_at(folder->get(), temp, false);
    return std::unexpected(ok.error());
  }
  // Both names are resolved in the same open folder. Two callers storing the same text may both
  // get this far, and the later rename then puts identical bytes in place.
  if (::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) != 0) {
    // The cause is taken before the clean-up, whose own system calls may overwrite errno.
    std::string cause = std::error_code(errno, std::generic_category()).message();
    (void)fsys::remove_at(folder->get(), temp, false);
    return std::unexpected("could not store the fetched page: " + cause);
  }
  return out;
}

std::expected<std::string, std::string> read_fetch_content(const std::filesystem::path& attachments_dir,
                                                           std::string_view storage_path) {
  auto path = services::join_inside(attachments_dir, storage_path);
  if (!path) return std::unexpected(path.error());
  // For "fetch/ab.md" this opens the "fetch" folder, and the file is then opened by its bare name
  // inside it.
  auto folder = fsys::open_folder(path->parent_path());
  if (!folder) return std::unexpected(folder.error());
  auto fd = fsys::open_regular_read(folder->get(), path->filename().string());
  if (!fd) return std::unexpected(fd.error());
  auto text = fsys::read_to_string(fd->get());
  if (!text) return std::unexpected(text.error());
  return std::move(*text);
}

}  // namespace qm::web_fetch
