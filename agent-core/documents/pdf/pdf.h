#pragma once
// PDF text and page images. Text comes from poppler after a load that repairs a damaged file
// with qpdf and opens encrypted files with the empty password only; page images come from qpdf's
// lenient parser, as complete JPEG or PNG files.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::documents::pdf {

// "%PDF-" within the first 1024 bytes.
bool looks_like_pdf(std::string_view bytes);

struct PdfPageText {
  std::string text;
  std::uint64_t page = 0;
};

// The whole document's text (NFKC) and its page count.
std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_full_text(std::string_view bytes);
std::expected<std::string, std::string> extract_pdf_text(std::string_view bytes);
// Whether the open file `fd` ends as a sound PDF does: "startxref" within its last 1024 bytes,
// naming an offset inside the file where a cross-reference table or stream begins. The readers
// rebuild a file that does not by reading all of it, twice over.
bool has_cross_reference_at_end(int fd);

// The text of the PDF file at `path`, which the reader opens and reads in place: a large file is
// never held in memory whole. `path` may name an open descriptor ("/proc/self/fd/N").
std::expected<std::string, std::string> extract_pdf_file_text(const std::string& path);
// The text of each selected page, in selection order, and the page count.
std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> extract_pdf_page_texts(
    std::string_view bytes, const std::vector<std::uint64_t>& pages);

struct PdfPageImage {
  std::string data;
  std::string mime_type;  // "image/jpeg" or "image/png"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PdfPageImages {
  std::vector<PdfPageImage> images;     // largest area first
  std::vector<std::string> undecodable;  // encodings that gave no picture, first appearance order
};

inline constexpr std::uint64_t kMaxImageStreamBytes = 134217728;

std::expected<PdfPageImages, std::string> extract_pdf_images(std::string_view bytes, std::uint64_t page);

}  // namespace qm::documents::pdf
