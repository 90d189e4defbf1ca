#pragma once
// How the read branches reach the file system and the content registry. The tool fills this
// from its file-access handle, so a branch never opens a file by itself.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "agent-core/tools/files/frame.h"

namespace qm::agent::read {

struct ReadFiles {
  // The whole file, or the operating system's message ("No such file or directory (os error 2)").
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> read;
  // The file's size in bytes, or the operating system's message.
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)> size;
  // Records the content read and answers its tag, or nothing when the content is too large.
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)> record;
};

// Reads through the file-access handle; the process-wide content registry records and tags.
ReadFiles read_files_over(std::shared_ptr<const file_tools::FileAccess> fs);
ReadFiles local_read_files();

}  // namespace qm::agent::read
