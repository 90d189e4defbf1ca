#pragma once
// Files for the composer: stored attachments and fetched content by storage path (never
// outside the attachments folder), files and folders the user picked by full path, and the
// file list under a working directory for mentions. These are interface commands only; no
// model tool reaches them.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands {

inline constexpr std::size_t FOLDER_LISTING_MAX_ENTRIES = 500;
inline constexpr std::size_t FOLDER_LISTING_MAX_BYTES = 51200;
inline constexpr std::size_t MENTION_CANDIDATES_MAX_FILES = 20000;
// The longest folder path list_folder_for_attachment takes: the system's own limit on a path
// it can open (PATH_MAX), so nothing that could be listed is refused.
inline constexpr std::size_t LIST_FOLDER_MAX_PATH_BYTES = 4096;

struct FolderEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
};

std::string read_fetch_content(const std::string& storage_path);
std::string read_file_content(const std::string& storage_path);
std::string read_image_base64(const std::string& storage_path);
std::string read_text_file_from_path(const std::string& path);
std::string read_file_as_base64(const std::string& path);
std::uint64_t get_path_file_size(const std::string& path);
std::string list_folder_for_attachment(const std::string& path);
std::vector<std::string> list_mention_candidates(const std::string& root);

// The listing text for the entries of `path` (the path as the user passed it).
std::string format_folder_listing(const std::string& path, std::vector<FolderEntry> entries);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler read_fetch_content, read_file_content, read_image_base64, read_text_file_from_path, read_file_as_base64,
    get_path_file_size, list_folder_for_attachment, list_mention_candidates;
}  // namespace ipc

}  // namespace qm::commands
