// A small handwritten PDF with a text page and a scanned page, read through the read tool; the
// page selection syntax; and hostile files that must end in a clear answer.
#include <fcntl.h>

#include "agent-core/documents/pdf/pdf.h"
#include "agent-core/tools/read/pdf_pages.h"
#include "platform/crypto/base64.h"
#include "platform/fs/file_open.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

// Without "pages" the text of the pages is joined into one body, and the header counts both pages
// and lines. Only the beginning is compared, so what follows "Second page" is left open.
TEST(ReadPdf, WholeDocumentText) {
  TempDir dir;
  auto p = dir.write("doc.pdf", pdf_of({"Hello PDF", "Second page"}));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("[PDF: 2 pages, 2 lines extracted]\n\nHello PDF\nSecond page")) << r.text;
}

TEST(ReadPdf, ScannedPageComesAsItsImage) {
  TempDir dir;
  // An empty string given to pdf_of makes a page with an image and no text layer, so here page 1
  // is text and page 2 is a scan.
  auto p = dir.write("scan.pdf", pdf_of({"Cover", ""}));
  // The pages are asked for in reverse, and both the header and the body must keep that order
  // rather than sort it.
  auto r = read_path(p, {{"pages", "2,1"}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string head = "[PDF: 2 pages; showing pages 2, 1]\n\n--- page 2 ---\n[Scanned page image, 200x200]\ndata:image/png;base64,";
  ASSERT_TRUE(r.text.starts_with(head)) << r.text.substr(0, 200);
  // The base64 data runs up to the next line break. Cutting there splits the picture, which is
  // decoded and checked, from the text of page 1, which is compared at the end.
  std::string rest = r.text.substr(head.size());
  auto nl = rest.find('\n');
  auto png = crypto::base64_decode(rest.substr(0, nl));
  ASSERT_TRUE(png);
  auto img = documents::images::decode(std::string(png->begin(), png->end()));
  ASSERT_TRUE(img);
  // The size alone would also be right for a blank picture, so one sample is compared as well.
  EXPECT_EQ(img->width, 200u);
  EXPECT_EQ(img->pixels[199], 199) << "the page image carries the PDF's samples";
  EXPECT_EQ(rest.substr(nl), "\n\n--- page 1 ---\nCover\n");

  // The same scanned page for a model that cannot see: a sentence takes the place of the image
  // data, and the read still answers.
  ReadToolOptions no_images;
  no_images.model_supports_vision = false;
  r = read_path(p, {{"pages", "2"}}, no_images);
  EXPECT_EQ(r.text,
            "[PDF: 2 pages; showing page 2]\n\n--- page 2 ---\n[No text layer: this page is a scanned image, and no "
            "vision model is available to look at it.]\n");
  r = read_path(p, {{"pages", "7"}});
  EXPECT_EQ(r.text, "Failed to extract PDF text: page 7 is out of range (document has 2 pages)");
  // A question needs to know which page it is about, so it is refused without "pages". With page 1
  // it gets further, but that page is text and has no image to ask about.
  r = read_path(p, {{"question", "what?"}});
  EXPECT_TRUE(r.text.starts_with("For PDFs, \"question\" needs \"pages\"")) << r.text;
  r = read_path(p, {{"question", "what?"}, {"pages", "1"}});
  EXPECT_EQ(r.text, "[PDF page 1] has no extractable page image. Read it without \"question\" for its text.");
}

TEST(ReadPdf, DocumentWithoutTextPointsToPages) {
  TempDir dir;
  auto p = dir.write("scan.pdf", pdf_of({""}));
  ReadToolOptions no_images;
  no_images.model_supports_vision = false;
  // The empty arguments are spelled out only to reach the third parameter. Here no page is chosen,
  // so the answer speaks for the whole document instead of a single page.
  auto r = read_path(p, Json::object(), no_images);
  EXPECT_EQ(r.text, "[PDF] No extractable text found (1 pages). It is probably scanned, and no vision model is available to look at the page images.");
}

TEST(ReadPdf, PageSelectionSyntax) {
  // Order is kept and repeats are dropped: "5,1-3,2" gives 5, 1, 2, 3 because the last 2 is
  // already there. A range is split at its first dash, so "1-2-3" complains about "2-3". The limit
  // of 200 holds for one range and for the sum: 1-150 and 151-201 pass singly but make 150 + 51 =
  // 201, and the message then names the whole value.
  struct Case {
    const char* value;
    std::vector<std::uint64_t> pages;
    // Null means that the value must parse and that the pages are compared; otherwise this is the
    // full message.
    const char* error;
  } cases[] = {
      {"5,1-3,2", {5, 1, 2, 3}, nullptr},
      {"1-3,2-4", {1, 2, 3, 4}, nullptr},
      {" +7 ", {7}, nullptr},
      {"1,,3", {}, "Invalid \"pages\" value \"1,,3\": empty page or range."},
      {"0", {}, "Invalid \"pages\" value \"0\": \"0\" is not a positive page number."},
      {"1-2-3", {}, "Invalid \"pages\" value \"1-2-3\": \"2-3\" is not a positive page number."},
      {"3-", {}, "Invalid \"pages\" value \"3-\": \"\" is not a positive page number."},
      {"4-2", {}, "Invalid \"pages\" range \"4-2\": start page 4 is greater than end page 2."},
      {"1-201", {}, "The \"pages\" range \"1-201\" selects more than 200 pages in one read. Split it into smaller ranges."},
      {"1-150,151-201", {}, "The \"pages\" value \"1-150,151-201\" selects more than 200 pages in one read. Split it into smaller ranges."},
  };
  for (const auto& c : cases) {
    auto r = parse_page_selection(c.value);
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_EQ(r.value(), c.pages) << c.value;
    }
  }
}

TEST(ReadPdf, NotAPdfAndHostileFiles) {
  TempDir dir;
  // Without a PDF header the extension does not count: the file is read as plain text, and
  // choosing pages from it is refused.
  auto text = dir.write("notes.pdf", "abcd");
  EXPECT_EQ(read_path(text).text, "[PDF: 1 lines extracted]\n\nabcd");
  EXPECT_TRUE(read_path(text, {{"pages", "1"}}).text.starts_with("File has a .pdf extension but contains extracted text"));
  // The whole five-byte mark must lie in the first 1024 bytes: 1019 + 5 is just inside, 1020 + 5
  // is one byte too far.
  EXPECT_TRUE(documents::pdf::looks_like_pdf(std::string(1019, ' ') + "%PDF-"));
  EXPECT_FALSE(documents::pdf::looks_like_pdf(std::string(1020, ' ') + "%PDF-"));

  // A page tree whose node names itself as its own kid, and garbage after the header: both end
  // in an answer, not a hang or a crash.
  std::string loop = pdf_of({"x"});
  auto at = loop.find("/Kids [5 0 R ]");
  // If the fixture ever writes its page tree differently, the test stops here instead of going on
  // with a document that has no loop.
  ASSERT_NE(at, std::string::npos);
  // Both strings are 14 bytes long, so nothing after them moves and the byte offsets in the
  // cross-reference table stay right. The loop is then the only defect.
  loop.replace(at, 14, "/Kids [2 0 R ]");
  auto r = read_path(dir.write("loop.pdf", loop));
  // Either outcome will do, a failure or the answer for a document without text, since the point
  // is that the call comes back.
  EXPECT_TRUE(!r.ok ? r.text.starts_with("Failed to extract PDF text: ") : r.text.starts_with("[PDF]")) << r.text;
  // This one does carry the header, so unlike notes.pdf it reaches the PDF parser and must fail
  // there.
  r = read_path(dir.write("junk.pdf", "%PDF-1.7\n" + std::string(4096, '\x01')));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Failed to extract PDF text: ")) << r.text;
}

}  // namespace
}  // namespace qm::agent::read::test

namespace qm::agent::read::test {
namespace {

// A PDF read from its file in place answers what the same bytes read from memory answer: the
// text, or the same failure through the same repair.
TEST(ReadPdf, FileReadInPlaceAnswersAsItsBytes) {
  TempDir dir;
  const std::string doc = pdf_of({"First page otters", "Second page herons"});
  // Half of the document lacks the end, where the cross-reference table is found, so reading it
  // depends on repair. The others are a sound file, a bare header and no bytes at all.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"sound.pdf", doc},
      {"cut.pdf", doc.substr(0, doc.size() / 2)},
      {"no-document.pdf", "%PDF-1.4\nnothing of a document"},
      {"empty.pdf", ""},
  };
  for (const auto& [name, bytes] : files) {
    auto from_memory = documents::pdf::extract_pdf_text(bytes);
    auto from_file = documents::pdf::extract_pdf_file_text(dir.write(name, bytes).string());
    // Both must succeed or both must fail before the next line compares them; otherwise it would
    // set the text of one against the error of the other.
    ASSERT_EQ(from_file.has_value(), from_memory.has_value()) << name;
    EXPECT_EQ(from_file ? *from_file : from_file.error(), from_memory ? *from_memory : from_memory.error()) << name;
  }
  // The loop only shows that the two ways agree, and two equal failures would pass it. This shows
  // that the sound file really yields its last page. It reads the file the loop has written, so it
  // has to come after it.
  EXPECT_NE(documents::pdf::extract_pdf_file_text((dir.path() / "sound.pdf").string())->find("Second page herons"),
            std::string::npos);
}

// Whether a file can be read without rebuilding it: "startxref" near its end must name where a
// cross-reference table ("xref") or stream ("N G obj") begins.
TEST(ReadPdf, CrossReferenceAtTheEnd) {
  TempDir dir;
  const std::string doc = pdf_of({"x"});
  // These nine bytes come first in the handmade files, so an object written right after them
  // starts at offset 9, and the stream case gives that size as its startxref value.
  const std::string head = "%PDF-1.7\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool sound;
  };
  // Trailing newlines do not hide the end of the file, but 2000 other bytes do. Offset 2 lies
  // inside the file and yet points into the header line, so being in bounds is not enough.
  const Case cases[] = {
      {"a table", doc, true},
      {"a stream", head + "7 0 obj\n<< /Type /XRef >>\nendobj\nstartxref\n" + std::to_string(head.size()) + "\n%%EOF\n",
       true},
      {"trailing white space", doc + std::string(500, '\n'), true},
      {"no startxref", head + std::string(100, ' '), false},
      {"an offset past the end", head + "startxref\n999999\n%%EOF\n", false},
      {"an offset into text", head + "hello world\nstartxref\n2\n%%EOF\n", false},
      {"no offset", head + "startxref\n%%EOF\n", false},
      {"startxref too far from the end", doc + std::string(2000, 'x'), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    // The check works on an open descriptor, not on a path, so the test opens the file itself.
    qm::fsys::Fd fd(::open(dir.write(std::string(c.name) + ".pdf", c.bytes).c_str(), O_RDONLY | O_CLOEXEC));
    // Without this stop, a file that failed to open could pass for one of the cases that expect
    // false.
    ASSERT_TRUE(fd) << c.name;
    EXPECT_EQ(documents::pdf::has_cross_reference_at_end(fd.get()), c.sound) << c.name;
  }
}

}  // namespace
}  // namespace qm::agent::read::test
