// The program's side of the PDF reader: the sniff that needs no parser, and the functions of
// pdf.h forwarded to the module, which is opened the first time one of them runs.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/documents/pdf/pdf_module.h"

namespace qm::documents::pdf {

namespace {

std::atomic<const PdfModule*> g_module{nullptr};
std::mutex g_load_mutex;

std::filesystem::path default_module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kPdfModuleFile;  // the loader's own search then applies
  return exe.parent_path() / kPdfModuleFile;
}

bool read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// A module cut short (a copy or an update that did not finish) is not refused by dlopen: the
// dynamic loader maps its segments and touches pages past the end of the file, which ends the
// process with SIGBUS. So the segments it would map must lie within the file. Anything that is
// not a 64-bit ELF file is left to dlopen, which refuses it with its own reason.
std::optional<std::string> cut_short(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> problem;
  struct stat st {};
  Elf64_Ehdr eh{};
  if (::fstat(fd, &st) == 0 && read_at(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    for (unsigned i = 0; i < eh.e_phnum && !problem; ++i) {
      Elf64_Phdr ph{};
      if (!read_at(fd, &ph, sizeof ph, eh.e_phoff + std::uint64_t{i} * sizeof ph))
        problem = "the file is cut short before its program headers end";
      else if (ph.p_type == PT_LOAD && (ph.p_filesz > size || ph.p_offset > size - ph.p_filesz))
        problem = "the file is cut short (" + std::to_string(size) + " bytes, its segments need " +
                  std::to_string(ph.p_offset + ph.p_filesz) + ")";
    }
  }
  ::close(fd);
  return problem;
}

}  // namespace

std::expected<const PdfModule*, std::string> load_pdf_module(const std::filesystem::path& file) {
  const std::string path = file.string();
  if (auto problem = cut_short(path)) return std::unexpected("cannot load the PDF reader module " + path + ": " + *problem);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected("cannot load the PDF reader module " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<PdfModuleEntry>(::dlsym(handle, kPdfModuleEntry));
  const PdfModule* m = entry ? entry(kPdfModuleAbi, sizeof(PdfModule)) : nullptr;
  if (!m) {
    ::dlclose(handle);
    return std::unexpected("the PDF reader module " + path + " belongs to another build of the program");
  }
  return m;
}

std::expected<const PdfModule*, std::string> pdf_module() {
  if (const PdfModule* m = g_module.load(std::memory_order_acquire)) return m;
  std::lock_guard lock(g_load_mutex);
  if (const PdfModule* m = g_module.load(std::memory_order_acquire)) return m;
  auto m = load_pdf_module(default_module_path());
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
