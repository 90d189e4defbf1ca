/*
 * Reads office files as text. The whole file is loaded, then the extension picks the extractor:
 * workbooks return a bounded view steered by sheet and range, while documents and slides become
 * text that is paged by line. The two groups take different arguments, and an argument from the
 * wrong group is refused with an explanation instead of being ignored.
 */
#include <fmt/core.h>

#include "agent-core/documents/office/office.h"
#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

namespace office = documents::office;

std::string page_office_text(std::string_view label, std::string_view text, const ReadArgs& args) {
  std::vector<std::string_view> lines = split_lines(text);
  const std::uint64_t total = lines.size();
  // A limit of 0 is raised to 1, so a page is never empty merely because of the limit.
  const std::uint64_t limit = args.limit ? std::max<std::uint64_t>(*args.limit, 1) : 2000;
  std::uint64_t start = 0;
  if (args.offset && *args.offset >= 0) {
    // Turns the 1-based offset into an index: 5 gives 4, and both 0 and 1 give 0. Capping at total
    // keeps the subtraction further down from wrapping.
    start = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(*args.offset - 1, 0)), total);
  } else if (args.offset) {
    // Adding 1 before negating keeps the smallest int64 from overflowing. For -20 this is 19 + 1 =
    // 20, so 50 lines start at index 30; asking for more lines than exist starts at 0.
    std::uint64_t back = static_cast<std::uint64_t>(-(*args.offset + 1)) + 1;
    start = back >= total ? 0 : total - back;
  }
  // Compares limit with what is left instead of computing start + limit first, which could wrap
  // for a huge limit.
  const std::uint64_t end = limit > total - start ? total : start + limit;
  std::string out = fmt::format("[{}: {} lines]\n\n", label, total);
  for (std::uint64_t i = start; i < end; ++i) {
    out.append(lines[i]);
    out += '\n';
  }
  if (start > 0 || end < total)
    out += fmt::format("\n(showing lines {}-{} of {}; use offset/limit to page)\n", start + 1, end, total);
  return out;
}

ReadOutcome read_office_document(const ReadFiles& files, const std::filesystem::path& path, std::string_view ext,
                                 const ReadArgs& args) {
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected("Failed to read file: " + bytes.error());
  if (ext == "xlsx" || ext == "xlsm") {
    if (args.offset || args.limit)
      return std::unexpected(
          std::string("offset/limit do not apply to spreadsheets; use \"range\" (e.g. A1:F40) to page a sheet."));
    auto view = office::extract_xlsx_text(*bytes, args.sheet, args.range, args.formulas.value_or(false));
    if (!view) return std::unexpected(view.error().message);
    return std::move(*view);
  }
  // formulas=false counts as not given, so a caller that always sends the flag can still read
  // documents.
  if (args.sheet || args.range || args.formulas.value_or(false))
    return std::unexpected(fmt::format(
        "\"sheet\", \"range\", and \"formulas\" only apply to .xlsx/.xlsm files, not \".{}\".", ext));
  const bool docx = ext == "docx" || ext == "docm";
  auto text = docx ? office::extract_docx_text(*bytes) : office::extract_pptx_text(*bytes);
  if (!text) return std::unexpected(text.error().message);
  return page_office_text(docx ? "DOCX" : "PPTX", *text, args);
}

}  // namespace qm::agent::read
