#define POINTERHOLDER_TRANSITION 4  // qpdf: use std::shared_ptr, not its old holder
#include <fmt/core.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <mutex>

#include "agent-core/documents/pdf/module/reader.h"

namespace qm::documents::pdf::reader {

namespace {

// Poppler writes its parser complaints to standard error unless given a sink.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string s;
  out.toUTF8String(s);
  return s;
}

std::string page_text(const poppler::page& p) {
  auto bytes = p.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

// Poppler reads from the caller's buffer for as long as the document lives, so the bytes are
// kept beside it (on the heap, so that moving the record moves no buffer). A document loaded
// from a file has no bytes here: poppler reads the file itself, a block at a time.
struct Loaded {
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<poppler::document> doc;
};

// Rewrites the document as read by qpdf's lenient parser, as a standard file with a
// cross-reference stream: `open` hands the document to qpdf, `write` sets where the rewritten
// file goes and writes it.
template <class Open, class Write>
std::expected<void, std::string> repair(Open open, Write write) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    open(q);
    QPDFWriter w(q);
    w.setObjectStreamMode(qpdf_o_generate);
    write(w);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::unique_ptr<poppler::document> poppler_load(const std::string& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return std::unique_ptr<poppler::document>(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
}

std::unique_ptr<poppler::document> poppler_load_file(const std::string& path) {
  return std::unique_ptr<poppler::document>(poppler::document::load_from_file(path));
}

constexpr const char* kUnparsed = "the PDF could not be parsed";

std::string repair_failed(const std::string& why) { return fmt::format("{}; repair failed: {}", kUnparsed, why); }

std::string repaired_unparsed() {
  return fmt::format("{}; repaired load failed: the rewritten PDF could not be parsed", kUnparsed);
}

// Refuses a document that the empty password does not open.
std::expected<Loaded, std::string> unlocked(Loaded l) {
  if (l.doc->is_locked()) return std::unexpected(std::string("encrypted PDF requires a password: the empty password does not open it"));
  return l;
}

// Load, repair when the primary parse fails, and refuse a document that the empty password
// does not open.
std::expected<Loaded, std::string> load_pdf_document(std::string_view bytes) {
  quiet_poppler();
  Loaded l;
  l.bytes = std::make_unique<std::string>(bytes);
  l.doc = poppler_load(*l.bytes);
  if (!l.doc) {
    auto done = repair([&](QPDF& q) { q.processMemoryFile("document", bytes.data(), bytes.size()); },
                       [&](QPDFWriter& w) {
                         w.setOutputMemory();
                         w.write();
                         auto buf = w.getBufferSharedPointer();
                         l.bytes = std::make_unique<std::string>(reinterpret_cast<const char*>(buf->getBuffer()),
                                                                 buf->getSize());
                       });
    if (!done) return std::unexpected(repair_failed(done.error()));
    l.doc = poppler_load(*l.bytes);
    if (!l.doc) return std::unexpected(repaired_unparsed());
  }
  return unlocked(std::move(l));
}

// The same for a document in a file, which is never read into memory whole: poppler and qpdf
// read it in place, and a repaired copy goes to an unnamed temporary file, which poppler opens
// again by its descriptor's name and which goes away when the last descriptor closes.
std::expected<Loaded, std::string> load_pdf_file(const std::string& path) {
  quiet_poppler();
  Loaded l;
  l.doc = poppler_load_file(path);
  if (!l.doc) {
    std::unique_ptr<FILE, int (*)(FILE*)> temp(std::tmpfile(), &std::fclose);
    if (!temp) return std::unexpected(repair_failed(std::string("no temporary file: ") + std::strerror(errno)));
    // Named as the document in memory is, so that qpdf's messages do not depend on the source.
    auto done = repair(
        [&](QPDF& q) {
          FILE* in = std::fopen(path.c_str(), "rb");
          if (!in) throw std::runtime_error(std::string("document: ") + std::strerror(errno));
          q.processFile("document", in, true);
        },
                       [&](QPDFWriter& w) {
                         w.setOutputFile("repaired", temp.get(), false);
                         w.write();
                       });
    if (!done) return std::unexpected(repair_failed(done.error()));
    if (std::fflush(temp.get()) != 0) return std::unexpected(repair_failed(std::strerror(errno)));
    l.doc = poppler_load_file("/proc/self/fd/" + std::to_string(fileno(temp.get())));
    if (!l.doc) return std::unexpected(repaired_unparsed());
  }
  return unlocked(std::move(l));
}

// The whole document's text: each page's text on lines of its own.
std::expected<std::pair<std::string, std::uint64_t>, std::string> full_text(const poppler::document& doc) {
  const int count = doc.pages();
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> p(doc.create_page(i));
    if (!p) return std::unexpected(fmt::format("failed to extract page {}: the page could not be read", i + 1));
    // Each page's text ends its own line; the renderer's trailing blank lines and page breaks go.
    std::string t = page_text(*p);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\f' || t.back() == ' ' || t.back() == '\r')) t.pop_back();
    if (!t.empty()) text += t + '\n';
  }
  return std::pair{nfkc(text), static_cast<std::uint64_t>(count)};
}

}  // namespace

std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_full_text(std::string_view bytes) {
  auto l = load_pdf_document(bytes);
  if (!l) return std::unexpected(l.error());
  return full_text(*l->doc);
}

std::expected<std::pair<std::string, std::uint64_t>, std::string> extract_pdf_file_text(const std::string& path) {
  auto l = load_pdf_file(path);
  if (!l) return std::unexpected(l.error());
  return full_text(*l->doc);
}

std::expected<std::pair<std::vector<PdfPageText>, std::uint64_t>, std::string> extract_pdf_page_texts(
    std::string_view bytes, const std::vector<std::uint64_t>& pages) {
  auto l = load_pdf_document(bytes);
  if (!l) return std::unexpected(l.error());
  const auto count = static_cast<std::uint64_t>(l->doc->pages());
  std::vector<PdfPageText> out;
  for (std::uint64_t n : pages) {
    if (n == 0 || n > count) return std::unexpected(fmt::format("page {} is out of range (document has {} pages)", n, count));
    std::unique_ptr<poppler::page> p(l->doc->create_page(static_cast<int>(n - 1)));
    if (!p) return std::unexpected(fmt::format("failed to extract page {}: the page could not be read", n));
    out.push_back({nfkc(page_text(*p)), n});
  }
  return std::pair{std::move(out), count};
}

}  // namespace qm::documents::pdf::reader
