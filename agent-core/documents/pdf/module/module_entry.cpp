// The entry of libquillmere-pdf.so, the one symbol it exports (everything else is hidden).
#include <exception>
#include <new>

#include "agent-core/documents/pdf/module/reader.h"

namespace qm::documents::pdf::reader {
namespace {

// Nothing may unwind into the program through the table: an allocation failure or a parser
// exception that the readers do not catch themselves becomes an error value here.
template <class F>
auto contained(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure in the PDF reader"));
  }
}

const PdfModule kTable{
    [](std::string_view bytes) { return contained([&] { return extract_pdf_full_text(bytes); }); },
    [](const std::string& path) { return contained([&] { return extract_pdf_file_text(path); }); },
    [](std::string_view bytes, const std::vector<std::uint64_t>& pages) {
      return contained([&] { return extract_pdf_page_texts(bytes, pages); });
    },
    [](std::string_view bytes, std::uint64_t page, PngEncoder encode_png) {
      return contained([&] { return extract_pdf_images(bytes, page, encode_png); });
    },
};

}  // namespace
}  // namespace qm::documents::pdf::reader

extern "C" __attribute__((visibility("default"))) const qm::documents::pdf::PdfModule* quillmere_pdf_module(
    int abi, std::size_t table_size) {
  using namespace qm::documents::pdf;
  if (abi != kPdfModuleAbi || table_size != sizeof(PdfModule)) return nullptr;
  return &reader::kTable;
}
