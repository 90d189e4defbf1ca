#pragma once
// The PDF reader lives in a module of its own, libquillmere-pdf.so beside the program, opened the
// first time a PDF is read. poppler and qpdf, with the 16 libraries behind them that nothing
// else needs (NSS, image codecs, colour management, fonts), are linked only into it: a start no
// longer pays the dynamic loader for them (a third of its relocations). This header is the whole contract between the program and the module; both
// are built from the same tree, and the entry refuses a caller of another build.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/pdf/pdf.h"

namespace qm::documents::pdf {

inline constexpr int kPdfModuleAbi = 2;
inline constexpr const char* kPdfModuleFile = "libquillmere-pdf.so";
inline constexpr const char* kPdfModuleEntry = "quillmere_pdf_module";

// Scanned page images are handed back as PNG files; the encoder stays in the program (it is
// the program's image codec), so the module links no image library.
using PngEncoder = std::expected<std::string, std::string> (*)(const images::Image& image);

// What the module offers: the functions of pdf.h that need a PDF parser. None lets an
// exception out; failures come back as values.
struct PdfModule {
  std::expected<std::pair<std::string, std::uint64_t>, std::string> (*extract_full_text)(std::string_view bytes);
  // The same for the file at `path`, read in place.
  std::expected<std::pair<std::string, std::uint64_t>, std::string> (*extract_file_text)(const std::string& path);
  std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> (*extract_page_texts)(
      std::string_view bytes, const std::vector<std::uint64_t>& pages);
  std::expected<PdfPageImages, std::string> (*extract_images)(std::string_view bytes, std::uint64_t page,
                                                              PngEncoder encode_png);
};

// The module's entry: the table, or null when `abi` or the size of the table differ from the
// module's own (a module left over from another build).
using PdfModuleEntry = const PdfModule* (*)(int abi, std::size_t table_size);

// Opens the module at `file` (never closed: poppler keeps global state). The error names the
// file and the loader's reason.
std::expected<const PdfModule*, std::string> load_pdf_module(const std::filesystem::path& file);

// The module beside the program, opened on first use; a failure is not remembered, so a module
// put back later is found.
std::expected<const PdfModule*, std::string> pdf_module();

}  // namespace qm::documents::pdf
