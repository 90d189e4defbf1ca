#pragma once
// What the file tools last saw in each file, process-wide: the read, write, edit and grep
// tools record contents, and the edit tool compares the file's current content with the
// record to know whether it changed behind the model's back (then it refuses to guess with a
// fuzzy match). The same registry counts repeated identical edits that change nothing.
// Nothing of it is stored; it holds at most 256 files, the first recorded leaving first.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm::file_tools {

enum class ContentState { NotRecorded, Unchanged, Changed };

struct NoopAttempt {
  std::uint32_t count = 0;
  bool repeated = false;  // count is 3 or more
};

inline constexpr std::size_t kRegistryCapacity = 256;
inline constexpr std::size_t kMaxRecordedContent = 4 * 1024 * 1024;

class FileContentRegistry {
 public:
  // The content's tag, or none for content over 4 MiB (which leaves an earlier record as is).
  std::optional<std::string> record_file_content(const std::filesystem::path& path, std::string_view content);
  ContentState file_content_state(const std::filesystem::path& path, std::string_view content);
  NoopAttempt count_noop_attempt(const std::filesystem::path& path, std::uint64_t fingerprint);
  void clear_noop_attempts(const std::filesystem::path& path);

 private:
  struct Record {
    std::string tag;
    std::uint64_t hash = 0;
  };
  struct Attempt {
    std::uint64_t fingerprint = 0;
    std::uint32_t count = 0;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Record> records_;
  std::deque<std::string> order_;
  std::unordered_map<std::string, Attempt> attempts_;
};

// The key of a file: its canonical path (links resolved), or the path as given when it has
// none; as lossy text.
std::string registry_key(const std::filesystem::path& path);

// The process's registry, created empty on first use.
FileContentRegistry& content_registry();

}  // namespace qm::file_tools
