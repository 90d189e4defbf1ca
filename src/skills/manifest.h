#pragma once
// The files manifest of a skill folder and the folder's content hash.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "src/db/catalog/requests.h"

namespace qm::skills {

inline constexpr std::size_t kMaxSkillFiles = 500;
inline constexpr std::uint64_t kMaxSkillBytes = 52'428'800;

// Every file under `folder`, sorted by path in byte order, each with its BLAKE3 hash and size.
// Entries whose name begins with "." or is not UTF-8, symbolic links, the folders "venv",
// "target", "__pycache__" and "node_modules", and files the read tool keeps closed are
// skipped. Fails past 500 files or 52,428,800 bytes, when a file or folder cannot be read, or
// when `folder` itself is a symbolic link.
std::expected<std::vector<catalog::SkillFile>, std::string> build_files_manifest(const std::filesystem::path& folder);
// The same over the folder already open as `folder_fd` (see open_skill_folder).
std::expected<std::vector<catalog::SkillFile>, std::string> build_files_manifest(int folder_fd,
                                                                                 const std::filesystem::path& folder);

// BLAKE3 over each entry's path, NUL, hash, 1 or 0 for executable, NUL; 64 lower-case hex.
std::string compute_skill_content_hash(const std::vector<catalog::SkillFile>& manifest);

}  // namespace qm::skills
