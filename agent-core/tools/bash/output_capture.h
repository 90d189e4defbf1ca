#pragma once
// The output of one shell command with bounded memory: a head, a trimmed tail, and, once the
// output passes the model's share, a spill file that keeps it whole (up to a cap) for the read
// tool. Chunks arrive as valid UTF-8 (the session decodes them), so every cut is made on a
// character boundary.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm::bash_tool {

namespace fs = std::filesystem;

inline constexpr std::size_t kHeadLimit = 65536;
inline constexpr std::size_t kTailTrimAbove = 8388608;
inline constexpr std::size_t kTailKeep = 4194304;
inline constexpr std::uint64_t kModelShare = 20000;
inline constexpr std::size_t kModelHead = 5000;
inline constexpr std::size_t kModelTail = 10000;
inline constexpr std::uint64_t kSpillCap = 12582912;
inline constexpr std::size_t kSpillBuffer = 8192;

struct SpillConfig {
  SpillConfig() = default;
  SpillConfig(std::optional<fs::path> folder_, std::optional<std::string> scheme_ = std::nullopt)
      : folder(std::move(folder_)), scheme(std::move(scheme_)) {}

  std::optional<fs::path> folder;  // where spill files are created
  std::optional<std::string> scheme;  // reference scheme naming them to the model
  // Without `folder`: asked for one the first time output spills, so that a folder that may
  // never be needed is made only when it is (none when it cannot be made).
  std::function<std::optional<fs::path>()> folder_on_demand;
  bool has_location() const { return folder.has_value() || static_cast<bool>(folder_on_demand); }
};

struct SpillInfo {
  fs::path path;
  std::string location;  // "scheme://file" or the path
  std::uint64_t lost_bytes = 0;
};

struct CapturedOutput {
  std::string display_text;
  std::string model_text;
  std::optional<SpillInfo> spill;
  bool location_is_path = false;
  std::optional<std::string> spill_error;
  std::uint64_t total_bytes = 0;
  bool truncated = false;
};

// "1023 B", "1.0 KB", "19.5 KB", "20.0 MB".
std::string format_byte_size(std::uint64_t n);

class OutputCapture {
 public:
  explicit OutputCapture(SpillConfig config);
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  ~OutputCapture();

  void push(std::string_view chunk);
  CapturedOutput finish() &&;

 private:
  void open_spill();
  void spill_write(std::string_view chunk);
  bool write_raw(std::string_view bytes);
  bool flush();

  SpillConfig config_;
  std::string head_;
  std::string tail_;
  std::uint64_t total_ = 0;
  std::uint64_t lines_ = 0;
  bool head_full_ = false;
  std::optional<std::string> spill_error_;
  // The spill file, once made.
  int fd_ = -1;
  fs::path path_;
  std::string file_name_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
  bool write_failed_ = false;
  std::string write_error_;
};

// The note placed after the output: where the whole output went, or why it could not be kept.
std::string spill_note(const CapturedOutput& out);

// Makes `dir` and its missing parents, each new one with mode 0700. Empty on success.
std::optional<std::string> create_private_dirs(const fs::path& dir);

}  // namespace qm::bash_tool
