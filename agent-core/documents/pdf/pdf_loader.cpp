// The program's side of the PDF reader: the sniff that needs no parser, and the functions of
// pdf.h forwarded to the module, which is opened the first time one of them runs.
#include <atomic>
#include <mutex>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/documents/pdf/pdf_module.h"
#include "platform/process/program_module.h"

namespace qm::documents::pdf {

namespace {

std::atomic<const PdfModule*> g_module{nullptr};
std::mutex g_load_mutex;

}  // namespace

std::expected<const PdfModule*, std::string> load_pdf_module(const std::filesystem::path& file) {
  const std::string path = file.string();
  auto opened = proc::open_module(file, kPdfModuleEntry);
  if (!opened) return std::unexpected("cannot load the PDF reader module " + path + ": " + opened.error());
  auto entry = reinterpret_cast<PdfModuleEntry>(opened->entry);
  const PdfModule* m = entry ? entry(kPdfModuleAbi, sizeof(PdfModule)) : nullptr;
  if (!m) {
    proc::close_module(opened->handle);
    return std::unexpected("the PDF reader module " + path + " belongs to another build of the program");
  }
  return m;
}

std::expected<const PdfModule*, std::string> pdf_module() {
  if (const PdfModule* m = g_module.load(std::memory_order_acquire)) return m;
  std::lock_guard lock(g_load_mutex);
  if (const PdfModule* m = g_module.load(std::memory_order_acquire)) return m;
  auto m = load_pdf_module(proc::beside_program(kPdfModuleFile));
  if (m) g_module.store(*m, std::memory_order_release);
  return m;
}

bool looks_like_pdf(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 1024);
  return head.find("%PDF-") != std::string_view::npos;
}

std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_full_text(std::string_view bytes) {
  auto m = pdf_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->extract_full_text(bytes);
}

std::expected<std::string, std::string> extract_pdf_text(std::string_view bytes) {
  auto r = extract_pdf_full_text(bytes);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> extract_pdf_page_texts(
    std::string_view bytes, const std::vector<std::uint64_t>& pages) {
  auto m = pdf_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->extract_page_texts(bytes, pages);
}

std::expected<PdfPageImages, std::string> extract_pdf_images(std::string_view bytes, std::uint64_t page) {
  auto m = pdf_module();
  if (!m) return std::unexpected(m.error());
  return (*m)->extract_images(bytes, page, &images::encode_png);
}

}  // namespace qm::documents::pdf
