#pragma once
// Inside libquillmere-pdf.so only: the parser-backed functions that the module's entry hands to
// the program (see pdf_module.h). Text comes from poppler after a load that repairs a damaged
// file with qpdf and opens encrypted files with the empty password only; page images come from
// qpdf's lenient parser, as complete JPEG or PNG files.

#include "agent-core/documents/pdf/pdf_module.h"

namespace qm::documents::pdf::reader {

std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_full_text(std::string_view bytes);
std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_file_text(const std::string& path);
std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> extract_pdf_page_texts(
    std::string_view bytes, const std::vector<std::uint64_t>& pages);
std::expected<PdfPageImages, std::string> extract_pdf_images(std::string_view bytes, std::uint64_t page,
                                                             PngEncoder encode_png);

}  // namespace qm::documents::pdf::reader
