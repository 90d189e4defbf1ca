// The program's side of the PDF reader: the sniff that needs no parser, and the functions of
// pdf.h forwarded to the module, which is opened the first time one of them runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/documents/pdf/pdf_module.h"
#include "platform/process/program_module.h"

namespace qm::documents::pdf {

namespace {

// Shared by the forwarding functions below through pdf_module(). The header declares
// load_pdf_module, so its address can be taken here, ahead of its definition.
proc::ModuleOnFirstUse<PdfModule> g_module(kPdfModuleFile, &load_pdf_module);

}  // namespace

// The module's entry compares both the ABI number and the table's size. A change to PdfModule that
// leaves its size alone is caught only by kPdfModuleAbi, so that number has to rise with it.
std::expected<const PdfModule*, std::string> load_pdf_module(const std::filesystem::path& file) {
  return proc::load_module_table<PdfModule>(file, kPdfModuleEntry, kPdfModuleAbi, "the PDF reader module");
}

std::expected<const PdfModule*, std::string> pdf_module() { return g_module.get(); }

bool looks_like_pdf(std::string_view bytes) {
  // substr stops at the end of shorter input, so an empty file needs no check. The marker must lie
  // wholly inside the window: at offset 1019 it counts, at 1020 it does not.
  std::string_view head = bytes.substr(0, 1024);
  return head.find("%PDF-") != std::string_view::npos;
}

namespace {

std::string read_at(int fd, off_t at, std::size_t n) {
  std::string out(n, '\0');
  // pread leaves the descriptor's own position alone, so the caller can go on reading where it
  // was. An error and the end of the file both give an empty string.
  const ssize_t got = ::pread(fd, out.data(), n, at);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

// Leading digits as a number; none when there are none or too many.
std::optional<std::uint64_t> leading_number(std::string_view& s) {
  std::uint64_t n = 0;
  std::size_t i = 0;
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum cannot
  // overflow.
  for (; i < s.size() && i < 19 && std::isdigit(static_cast<unsigned char>(s[i])); ++i) n = n * 10 + (s[i] - '0');
  if (i == 0) return std::nullopt;
  // The caller's view moves past the digits, which lets has_cross_reference_at_end read one field
  // after another.
  s.remove_prefix(i);
  return n;
}

}  // namespace

bool has_cross_reference_at_end(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  // A 5000-byte file is read from 3976, one shorter than 1024 bytes from 0.
  const off_t tail_at = std::max<off_t>(0, st.st_size - 1024);
  const std::string tail = read_at(fd, tail_at, static_cast<std::size_t>(st.st_size - tail_at));
  // An updated PDF can hold several of these marks, and the last one is in force.
  const auto mark = tail.rfind("startxref");
  if (mark == std::string::npos) return false;
  std::string_view rest = skip_space(std::string_view(tail).substr(mark + 9));
  auto offset = leading_number(rest);
  // Being below the file size also means that the offset fits off_t in the cast below.
  if (!offset || *offset >= static_cast<std::uint64_t>(st.st_size)) return false;
  const std::string at = read_at(fd, static_cast<off_t>(*offset), 64);
  std::string_view head = skip_space(at);
  if (head.starts_with("xref")) return true;
  // A cross-reference stream: "N G obj".
  if (!leading_number(head)) return false;
  // leading_number wants a digit at the front, so the gap goes first: "12 0 obj" becomes " 0 obj",
  // then "0 obj", then " obj".
  head = skip_space(head);
  if (!leading_number(head)) return false;
  return skip_space(head).starts_with("obj");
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

std::expected<std::string, std::string> extract_pdf_file_text(const std::string& path) {
  auto m = pdf_module();
  if (!m) return std::unexpected(m.error());
  auto r = (*m)->extract_file_text(path);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> extract_pdf_page_texts(
    std::string_view bytes, const std::vector<std::uint64_t>& pages) {
  // Page numbers pass through unchecked. The module counts from 1 and refuses 0 or a number above
  // the page count, and one such number fails the whole call.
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
