/*
 * Answers PDF reads in three ways: the text of the whole document, the text or scan of selected
 * pages, or a vision model's answer about one page's image. Both page-based ways pass through
 * parse_page_selection, which yields distinct page numbers. A page counts as scanned when its
 * extracted text is blank; scanned_page_note then decides by the model's abilities and a per-read
 * image budget what to put in its place. Problems with a single page become notes in the output,
 * so the other pages still arrive.
 */
#include <fmt/core.h>

#include "agent-core/documents/images/fit.h"
#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/tools/read/branches.h"
#include "agent-core/tools/read/pdf_pages.h"
#include "agent-core/tools/read/read_log.h"
#include "agent-core/tools/read/util.h"

namespace qm::agent::read {

namespace pdf = documents::pdf;

namespace {

// The figure is also written out in the note of scanned_page_note and as the cap on the page range
// suggested by read_pdf; change all three together.
constexpr int kMaxPageImages = 5;

// Begins with a space and is empty for no names, so callers can append it without a test.
std::string undecodable_note(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  return " (its images use " + joined + ", which cannot be decoded)";
}

// Joins neighbours that rise by one and leaves the order alone: 1, 2, 3, 7 becomes "1-3, 7", while
// 3, 2, 1 stays "3, 2, 1".
std::string compress_runs(const std::vector<std::uint64_t>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += j == i ? std::to_string(pages[i]) : fmt::format("{}-{}", pages[i], pages[j]);
    i = j + 1;
  }
  return out;
}

// embedded belongs to the caller and counts the images placed so far across all pages of one read,
// which is how the budget spans pages. Where a page holds several images, the first one stands for
// it.
std::string scanned_page_note(std::string_view bytes, std::uint64_t n, bool takes_images, bool has_vision,
                              int& embedded) {
  auto images = pdf::extract_pdf_images(bytes, n);
  if (!images) return "[No extractable text on this page; page images unreadable: " + images.error() + "]\n";
  if (images->images.empty())
    return "[No extractable text or page image on this page" + undecodable_note(images->undecodable) + "]\n";
  const pdf::PdfPageImage& img = images->images.front();
  if (takes_images && embedded < kMaxPageImages) {
    ++embedded;
    auto fitted = documents::images::fit_image_for_model(img.data);
    if (fitted)
      return fmt::format("[Scanned page image, {}x{}]\n{}\n", fitted->width, fitted->height,
                         data_line(fitted->mime_type, fitted->data));
    // Reached when fitting failed: the image goes out as extracted, with the type and size the PDF
    // layer reported.
    return fmt::format("[Scanned page image, {}x{}]\n{}\n", img.width, img.height, data_line(img.mime_type, img.data));
  }
  // Here the model does take images but the budget is used up. The note names the page so that a
  // second read can fetch it with a fresh count.
  if (takes_images)
    return fmt::format(
        "[Scanned page; image not included (at most 5 page images per read). Read pages=\"{}\" to see it.]\n", n);
  if (has_vision)
    return fmt::format(
        "[No text layer: this page is a scanned image ({}x{}). Ask about it with \"question\" and pages=\"{}\".]\n",
        img.width, img.height, n);
  return "[No text layer: this page is a scanned image, and no vision model is available to look at it.]\n";
}

}  // namespace

// Keeps the order in which pages first appear: "4, 1-3, 2" gives 4, 1, 2, 3. The first bad part
// refuses the whole value, so a caller never gets a partial selection.
std::expected<std::vector<std::uint64_t>, std::string> parse_page_selection(std::string_view value) {
  std::vector<std::uint64_t> pages;
  const std::string whole(value);
  auto number = [&](std::string_view piece) -> std::expected<std::uint64_t, std::string> {
    std::string_view p = trim_unicode(piece);
    // One leading plus is accepted, so "+3" means 3. An empty piece, a lone plus and zero are
    // refused below.
    std::string_view digits = p.starts_with('+') ? p.substr(1) : p;
    std::uint64_t v = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      // Tests for overflow before multiplying. With v at 1844674407370955161 a further 5 still
      // fits, giving the largest 64-bit number, while a further 6 is refused.
      if (c < '0' || c > '9' || v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok || v == 0)
      return std::unexpected(
          fmt::format("Invalid \"pages\" value \"{}\": \"{}\" is not a positive page number.", whole, p));
    return v;
  };
  std::string_view rest = value;
  while (true) {
    auto comma = rest.find(',');
    // Without a comma, substr takes all that remains. After a trailing comma as in "1," nothing
    // remains, and the empty part is refused.
    std::string_view part = trim_unicode(rest.substr(0, comma));
    if (part.empty()) return std::unexpected(fmt::format("Invalid \"pages\" value \"{}\": empty page or range.", whole));
    std::uint64_t start = 0, end = 0;
    // Splits at the first dash. In "1-2-3" the second piece is "2-3", which is no number, and "-3"
    // fails on its empty first piece.
    if (auto dash = part.find('-'); dash != std::string_view::npos) {
      auto a = number(part.substr(0, dash));
      if (!a) return std::unexpected(a.error());
      auto b = number(part.substr(dash + 1));
      if (!b) return std::unexpected(b.error());
      if (*b < *a)
        return std::unexpected(fmt::format("Invalid \"pages\" range \"{}\": start page {} is greater than end page {}.",
                                           part, *a, *b));
      // Checked on the difference, before any page is added, so an enormous range costs nothing.
      // 1-200 differs by 199 and passes; 1-201 differs by 200 and is refused.
      if (*b - *a >= kMaxSelectedPages)
        return std::unexpected(fmt::format(
            "The \"pages\" range \"{}\" selects more than 200 pages in one read. Split it into smaller ranges.", part));
      start = *a;
      end = *b;
    } else {
      auto a = number(part);
      if (!a) return std::unexpected(a.error());
      start = end = *a;
    }
    // The end test comes after the page is used. With p <= end as the condition, a range ending at
    // the largest 64-bit number would wrap to 0 and never stop.
    for (std::uint64_t p = start;; ++p) {
      if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
      if (p == end) break;
    }
    // Counts distinct pages: "1-200,5" passes and "1-200,201" does not. Testing after each part
    // also keeps the list, and with it the linear search above, short.
    if (pages.size() > kMaxSelectedPages)
      return std::unexpected(fmt::format(
          "The \"pages\" value \"{}\" selects more than 200 pages in one read. Split it into smaller ranges.", whole));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return pages;
}

ReadOutcome read_pdf(const ReadFiles& files, const std::filesystem::path& path, const ReadArgs& args,
                     bool takes_images, bool has_vision) {
  auto bytes = files.read(path);
  if (!bytes) return std::unexpected("Failed to read PDF: " + bytes.error());
  // A .pdf name does not prove PDF content. Text stored under such a name is returned whole, but
  // page numbers mean nothing for it, so "pages" is refused first.
  if (!pdf::looks_like_pdf(*bytes)) {
    if (args.pages)
      return std::unexpected("File has a .pdf extension but contains extracted text, not PDF bytes: " + args.path +
                             ". The \"pages\" argument needs the original PDF; use \"offset\"/\"limit\" for this file.");
    if (text::is_valid_utf8(*bytes)) return fmt::format("[PDF: {} lines extracted]\n\n{}", split_lines(*bytes).size(), *bytes);
    return std::unexpected("File has a .pdf extension but is neither a PDF nor UTF-8 text: " + args.path);
  }

  if (!args.pages) {
    auto full = pdf::extract_pdf_full_text(*bytes);
    if (!full) return std::unexpected("Failed to extract PDF text: " + full.error());
    const auto& [text, count] = *full;
    // Text made up of nothing but white space is treated like none, which sends the reader on to
    // the scan hint.
    if (!trim_unicode(text).empty()) {
      std::size_t lines = split_lines(text).size();
      log_info("🔧 [tool-result] read: PDF \"{}\" ({} pages, {} lines extracted)", args.path, count, lines);
      return fmt::format("[PDF: {} pages, {} lines extracted]\n\n{}", count, lines, text);
    }
    // The suggested range stops at the image budget: 12 pages give "1-5" and 3 pages give "1-3".
    // With neither image input nor a vision model, no further read is suggested.
    std::string hint;
    if (takes_images || has_vision)
      hint = fmt::format(
          " It is probably scanned: read it with \"pages\" (e.g. pages=\"1-{}\") to see the page images{}.",
          std::min<std::uint64_t>(count, 5),
          takes_images ? "" : ", or add \"question\" with one page to ask a vision model about it");
    else
      hint = " It is probably scanned, and no vision model is available to look at the page images.";
    return fmt::format("[PDF] No extractable text found ({} pages).{}", count, hint);
  }

  auto selection = parse_page_selection(*args.pages);
  if (!selection) return std::unexpected(selection.error());
  auto texts = pdf::extract_pdf_page_texts(*bytes, *selection);
  if (!texts) return std::unexpected("Failed to extract PDF text: " + texts.error());
  const auto& [pages, count] = *texts;
  std::vector<std::uint64_t> numbers;
  // The heading lists the pages the extractor returned, not those requested, so it matches the
  // sections that follow.
  for (const auto& p : pages) numbers.push_back(p.page);
  std::string out = fmt::format("[PDF: {} pages; showing page{} {}]\n", count, pages.size() == 1 ? "" : "s",
                                compress_runs(numbers));
  int embedded = 0;
  for (const auto& p : pages) {
    out += fmt::format("\n--- page {} ---\n", p.page);
    if (!trim_unicode(p.text).empty()) {
      // Trims the end alone; leading spaces may be part of the page's layout.
      out.append(trim_unicode_end(p.text));
      out += "\n";
    } else {
      out += scanned_page_note(*bytes, p.page, takes_images, has_vision, embedded);
    }
  }
  log_info("🔧 [tool-result] read: PDF \"{}\" ({} pages extracted, {} requested)", args.path, pages.size(),
           selection->size());
  return out;
}

ReadOutcome read_pdf_question(const ReadTool& tool, const std::filesystem::path& path, const ReadArgs& args,
                              const std::string& question, const rt::CancellationToken& cancel) {
  const std::string one_page =
      "For PDFs, \"question\" needs \"pages\" to select exactly one page (e.g. pages=\"3\"); it asks a vision model "
      "about that page's scanned image.";
  if (!args.pages) return std::unexpected(one_page);
  auto selection = parse_page_selection(*args.pages);
  if (!selection) return std::unexpected(selection.error());
  // Duplicates are already gone, so "3,3" and "3-3" both count as one page. The file is read after
  // this point, so a bad selection costs no disk access.
  if (selection->size() != 1) return std::unexpected(one_page);
  const std::uint64_t n = selection->front();
  auto bytes = tool.options().files.read(path);
  if (!bytes) return std::unexpected("Failed to read PDF: " + bytes.error());
  auto images = pdf::extract_pdf_images(*bytes, n);
  if (!images) return std::unexpected("Failed to read PDF page images: " + images.error());
  // A page without a usable image is a normal answer that points to the plain text read, not a
  // failure.
  if (images->images.empty())
    return fmt::format("[PDF page {}] has no extractable page image{}. Read it without \"question\" for its text.", n,
                       undecodable_note(images->undecodable));
  const pdf::PdfPageImage& img = images->images.front();
  // Anything not reported as JPEG is labelled png here, which sets the header and a provisional
  // type; answer_image_question replaces that type if it recognises the bytes. The usual image
  // size limit applies to page images too.
  auto image = prepare_image(img.data, img.mime_type == "image/jpeg" ? "jpg" : "png");
  if (!image) return std::unexpected(image.error());
  return answer_image_question(std::move(*image), tool, fmt::format("{} page {}", path.string(), n), question, cancel);
}

}  // namespace qm::agent::read
