#include "src/services/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/core.h>

#include "platform/fs/file_open.h"
#include "platform/fs/os_error.h"
#include "platform/fs/private_temp.h"
#include "src/services/logger.h"
#include "src/services/safe_path.h"
#include "src/services/utf8_check.h"

namespace qm::services {
namespace fs = std::filesystem;
namespace {

using fsys::os_error;

// $<var> when it holds an absolute path, else $HOME/<fallback>.
std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(std::string("no home directory is set"));
  return fs::path(home) / fallback;
}

// `folder` joined with `sub_path` (as it is), or none when it could leave the folder.
std::optional<fs::path> join_sub_path(const fs::path& folder, std::string_view sub_path) {
  if (sub_path.empty()) return folder;
  auto joined = join_inside(folder, sub_path);
  if (!joined) return std::nullopt;
  return *joined;
}

std::expected<fs::path, std::string> attachment_path(std::string_view storage_path) {
  // The path is checked before anything else, so a refused one touches no file.
  if (auto rel = join_inside("", storage_path); !rel) return std::unexpected(rel.error());
  auto dir = get_attachments_dir();
  if (!dir) return std::unexpected(dir.error());
  return join_inside(*dir, storage_path);
}

// Writes a stored attachment whole. The folders below the attachments folder are made and
// entered one at a time and the file is opened without following a link, so a link planted
// there cannot send the write elsewhere, and a named pipe cannot hold the caller.
std::expected<void, std::string> write_attachment(std::string_view storage_path, std::string_view bytes) {
  if (auto rel = join_inside("", storage_path); !rel) return std::unexpected(rel.error());
  auto root = get_attachments_dir();
  if (!root) return std::unexpected(root.error());
  const fs::path rel{std::string(storage_path)};
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return std::unexpected(ec.message());
  auto top = fsys::open_folder(*root);
  if (!top) return std::unexpected(top.error());
  auto dir = fsys::make_folders_at(top->get(), rel.parent_path());
  if (!dir) return std::unexpected(dir.error());
  auto fd = fsys::open_regular_write(dir->get(), rel.filename().string(), {.create = true, .truncate = true});
  if (!fd) return std::unexpected(fd.error());
  if (auto w = fsys::write_all(fd->get(), bytes); !w) return w;
  if (::close(fd->release()) != 0) return std::unexpected(os_error(errno));
  return {};
}

// Reads a stored attachment. No link below the attachments folder is followed and nothing but
// a regular file is read, so a planted link cannot lead out of the folder and a named pipe
// cannot hold the caller.
std::expected<std::string, std::string> read_attachment(std::string_view storage_path) {
  auto fd = open_storage_file(storage_path);
  if (!fd) return std::unexpected(fd.error());
  return read_whole_file(fd->get());
}

}  // namespace

std::expected<fs::path, std::string> resolve_app_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::unexpected(base.error());
  return *base / std::string(kBundleIdentifier);
}

std::expected<fs::path, std::string> resolve_app_local_data_dir() {
  // Linux has one data root; the local folder is the same as the roaming one.
  return resolve_app_data_dir();
}

std::expected<fs::path, std::string> resolve_app_cache_dir() {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return std::unexpected(base.error());
  return *base / std::string(kBundleIdentifier);
}

std::expected<fs::path, std::string> get_attachments_dir() {
  auto root = resolve_app_data_dir();
  if (!root) return std::unexpected(fmt::format("Failed to get app data dir: {}", root.error()));
  return *root / "attachments";
}

std::optional<fs::path> get_tool_outputs_dir() {
  auto root = resolve_app_local_data_dir();
  if (!root) return std::nullopt;
  return *root / "tool-outputs";
}

std::optional<fs::path> get_file_history_dir(std::string_view sub_path) {
  auto root = resolve_app_data_dir();
  if (!root) return std::nullopt;
  return join_sub_path(*root / "file-history", sub_path);
}

std::optional<fs::path> get_sandbox_scratch_dir(std::string_view sub_path) {
  if (auto root = resolve_app_local_data_dir()) return join_sub_path(*root / "sandbox-scratch", sub_path);
  // A fixed name under the shared temporary folder could be planted by another user, so the
  // fallback is one private folder (mode 0700, unpredictable name) per process.
  static const fs::path fallback = fsys::make_private_temp_folder("quillmere-sandbox-scratch");
  // Without a private folder there is no scratch folder: a shared fixed name is never used.
  if (fallback.empty()) return std::nullopt;
  return join_sub_path(fallback, sub_path);
}

fs::path get_local_db_path(const fs::path& main_db_path) {
  std::string stem = main_db_path.stem().string();
  if (stem.empty() || !check_utf8(stem)) stem = "data";
  return main_db_path.parent_path() / (stem + ".local.db");
}

std::expected<void, std::string> init_attachment_dirs() {
  auto fetch = get_attachments_dir();
  if (!fetch) return std::unexpected(fetch.error());
  *fetch /= "fetch";
  auto files = get_attachments_dir();
  if (!files) return std::unexpected(files.error());
  *files /= "files";
  for (const fs::path* dir : {&*fetch, &*files}) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  log::info(log::kStorageTarget, "📁 [storage] Initialized attachment directories:");
  log::info(log::kStorageTarget, "   - Fetch: {}", fetch->string());
  log::info(log::kStorageTarget, "   - Files: {}", files->string());
  return {};
}

std::expected<void, std::string> write_attachment_bytes(std::string_view storage_path,
                                                        std::span<const std::uint8_t> bytes) {
  auto path = attachment_path(storage_path);
  if (!path) return std::unexpected(path.error());
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto r = write_attachment(storage_path, view); !r) return r;
  log::info(log::kStorageTarget, "💾 [storage] Wrote {} bytes (binary) to {}", bytes.size(),
            path->string());
  return {};
}

std::expected<void, std::string> write_attachment_text(std::string_view storage_path,
                                                       std::string_view text) {
  auto path = attachment_path(storage_path);
  if (!path) return std::unexpected(path.error());
  if (auto r = write_attachment(storage_path, text); !r) return r;
  log::info(log::kStorageTarget, "💾 [storage] Wrote {} bytes to {}", text.size(),
            path->string());
  return {};
}

std::expected<void, std::string> delete_attachment_file(std::string_view storage_path) {
  auto path = attachment_path(storage_path);
  if (!path) return std::unexpected(path.error());
  // The folders on the way are entered without following a link, and a link at the name is
  // removed itself: what it leads to is never touched.
  const fs::path rel{std::string(storage_path)};
  auto root = get_attachments_dir();
  if (!root) return std::unexpected(root.error());
  auto top = fsys::open_folder(*root);
  if (!top) return {};  // no folder, so no file
  auto dir = fsys::open_folder_at(top->get(), rel.parent_path());
  if (!dir) {
    if (dir.error() == os_error(ENOENT)) return {};
    return std::unexpected(dir.error());
  }
  const std::string name = rel.filename().string();
  struct stat st{};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return std::unexpected(os_error(errno));
  log::info(log::kStorageTarget, "🗑️ [storage] Deleted {}", path->string());
  return {};
}

std::expected<fsys::Fd, std::string> open_storage_file(std::string_view storage_path) {
  if (auto rel = join_inside("", storage_path); !rel) return std::unexpected(rel.error());
  auto dir = get_attachments_dir();
  if (!dir) return std::unexpected(dir.error());
  return fsys::open_regular_below(*dir, fs::path(std::string(storage_path)));
}

std::expected<std::string, std::string> read_whole_file(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  constexpr std::uint64_t kMiB = 1048576;
  if (size > kWholeReadLimitBytes)
    return std::unexpected(fmt::format("the file is {} MB, more than the {} MB that can be read at once", size / kMiB,
                                       kWholeReadLimitBytes / kMiB));
  return fsys::read_to_string(fd);
}

std::expected<std::vector<std::uint8_t>, std::string> read_storage_bytes(
    std::string_view storage_path) {
  auto content = read_attachment(storage_path);
  if (!content) return std::unexpected(content.error());
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

std::expected<std::string, std::string> read_storage_text(std::string_view storage_path) {
  auto content = read_attachment(storage_path);
  if (!content) return std::unexpected(content.error());
  if (auto ok = check_utf8(*content); !ok) return std::unexpected(ok.error());
  return content;
}

}  // namespace qm::services
