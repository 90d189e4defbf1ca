#pragma once
// The text branch: numbered lines of a window chosen by offset and limit, under the content-tag
// header that the edit tool checks against.

#include <expected>
#include <filesystem>
#include <string>

#include "agent-core/tools/read/files.h"
#include "agent-core/tools/read/read_args.h"

namespace qm::agent::read {

inline constexpr std::size_t kBinarySniffBytes = 8192;
inline constexpr std::uint64_t kDefaultLineLimit = 2000;
inline constexpr std::size_t kLineCutBytes = 2000;

std::expected<std::string, std::string> read_text_file(const ReadFiles& files, const std::filesystem::path& path,
                                                       const ReadArgs& args);

// The numbered window of already decoded content (no header), with its footers; `shown` gets
// the number of lines written and `total` the number of lines.
std::string number_lines(std::string_view content, std::optional<std::int64_t> offset,
                         std::optional<std::uint64_t> limit, std::size_t* shown = nullptr,
                         std::size_t* total = nullptr);

}  // namespace qm::agent::read
