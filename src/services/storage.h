#pragma once
// The per-user folders in which the system keeps its files, and the small file operations on
// stored attachments and fetched content.
//
// On Linux both roots are $XDG_DATA_HOME/app.quillmere.desktop (default
// ~/.local/share/app.quillmere.desktop); the cache root is $XDG_CACHE_HOME (default ~/.cache)
// joined with the same identifier. A root cannot be resolved when no home folder is known.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_open.h"

namespace qm::services {

inline constexpr std::string_view kBundleIdentifier = "app.quillmere.desktop";

// The roaming application-data folder joined with the bundle identifier (not created).
std::expected<std::filesystem::path, std::string> resolve_app_data_dir();
// The local application-data folder joined with the bundle identifier (not created).
std::expected<std::filesystem::path, std::string> resolve_app_local_data_dir();
// The application's cache folder (not created).
std::expected<std::filesystem::path, std::string> resolve_app_cache_dir();

// Folder helpers: path computations only; none creates a folder. A sub path (a conversation
// id) is joined as it is, but one that could leave the folder ("..", absolute, drive prefix)
// gives none, since ids reach here from the interface. An empty sub path names the folder.
std::expected<std::filesystem::path, std::string> get_attachments_dir();
std::optional<std::filesystem::path> get_tool_outputs_dir();
std::optional<std::filesystem::path> get_file_history_dir(std::string_view sub_path);
// Without a local root it falls back to a private folder of this process (mode 0700) under the
// system temporary folder; none only for a sub path that could leave the folder.
std::optional<std::filesystem::path> get_sandbox_scratch_dir(std::string_view sub_path);
std::filesystem::path get_local_db_path(const std::filesystem::path& main_db_path);

// File operations. Storage-relative paths ("files/x.png", "fetch/y.html") are joined to the
// attachments folder and refused when they could leave it. Errors are texts.
std::expected<void, std::string> init_attachment_dirs();
std::expected<void, std::string> write_attachment_bytes(std::string_view storage_path,
                                                        std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_attachment_text(std::string_view storage_path,
                                                       std::string_view text);
std::expected<void, std::string> delete_attachment_file(std::string_view storage_path);
// Stored reads are whole, and refused over kWholeReadLimitBytes before a byte is read.
std::expected<std::vector<std::uint8_t>, std::string> read_storage_bytes(
    std::string_view storage_path);
std::expected<std::string, std::string> read_storage_text(std::string_view storage_path);
// A stored file opened for reading, for a reader that reads it in place: no link below the
// attachments folder is followed and nothing but a regular file is opened.
std::expected<fsys::Fd, std::string> open_storage_file(std::string_view storage_path);

// The most that is read whole from a user's file, stored or picked, into memory: as much as a
// message may attach in all. A file larger than that is of no use whole and would cost the
// program its size several times over (the bytes, then their base64 or JSON form).
inline constexpr std::uint64_t kWholeReadLimitBytes = 209715200;

// The open regular file `fd` whole, or, when it is larger than kWholeReadLimitBytes, the
// refusal "the file is {size} MB, more than the 200 MB that can be read at once" (whole MiB)
// without a byte read.
std::expected<std::string, std::string> read_whole_file(int fd);

}  // namespace qm::services
