#include "agent-core/tools/read/text_read.h"

#include <fmt/core.h>

#include "agent-core/tools/read/read_log.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

std::string number_lines(std::string_view content, std::optional<std::int64_t> offset,
                         std::optional<std::uint64_t> limit, std::size_t* shown, std::size_t* total_out) {
  std::vector<std::string_view> lines = split_lines(content);
  const std::uint64_t total = lines.size();
  std::uint64_t s = 0;
  if (offset && *offset >= 1) {
    s = std::min(static_cast<std::uint64_t>(*offset - 1), total);
  } else if (offset && *offset < 0) {
    // |offset| without overflow for INT64_MIN.
    std::uint64_t back = static_cast<std::uint64_t>(-(*offset + 1)) + 1;
    s = back <= total ? total - back : 0;
  }
  const std::uint64_t count = limit.value_or(kDefaultLineLimit);
  const std::uint64_t e = count > total - s ? total : s + count;

  std::string out;
  for (std::uint64_t i = s; i < e; ++i) {
    std::string_view line = lines[i];
    out += fmt::format("{:>6}\t", i + 1);
    if (line.size() > kLineCutBytes) {
      out.append(line.substr(0, utf8_floor(line, kLineCutBytes)));
      out += fmt::format("... (line truncated, {} chars total)", line.size());
    } else {
      out.append(line);
    }
    out += '\n';
  }
  if (s > 0 && e < total)
    out += fmt::format("\n(showing lines {}-{} of {}; {} before, {} after)", s + 1, e, total, s, total - e);
  if (e < total)
    out += fmt::format("\n... ({} more lines after line {} \xE2\x80\x94 continue with offset={})", total - e, e, e + 1);
  if (shown) *shown = static_cast<std::size_t>(e - s);
  if (total_out) *total_out = static_cast<std::size_t>(total);
  return out;
}

std::expected<std::string, std::string> read_text_file(const ReadFiles& files, const std::filesystem::path& path,
                                                       const ReadArgs& args) {
  auto content = files.read(path);
  if (!content) return std::unexpected("Failed to read file: " + content.error());
  if (has_nul_within(*content, kBinarySniffBytes))
    return std::unexpected(
        "Binary file detected, cannot read as text: " + args.path +
        ". Inspect it with the bash tool instead (for example `file`, `strings | head`, `xxd | head`, or "
        "`unzip -l` / `tar -tf` for archives).");
  if (!is_valid_utf8(*content))
    return std::unexpected("File is not valid UTF-8: " + args.path +
                           ". It may use another text encoding (try `iconv -f <encoding> -t utf-8` in bash) or be a "
                           "binary format (inspect it with `file` in bash).");
  std::string out;
  if (auto tag = files.record(path, *content)) out = "[" + args.path + "#" + *tag + "]\n";
  std::size_t shown = 0, total = 0;
  out += number_lines(*content, args.offset, args.limit, &shown, &total);
  log_info("🔧 [tool-result] read: returned {} lines from \"{}\" (total: {})", shown, args.path, total);
  return out;
}

}  // namespace qm::agent::read
