// Word, presentation and workbook files made with libzip, read through the read tool; and the
// container limits that stop a ZIP bomb or an entity bomb.
#include "agent-core/documents/office/office.h"
#include "tests/read_tool/fixtures.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

namespace office = documents::office;

// Builds one WordprocessingML paragraph. Both arguments are pasted in as raw XML, so a caller must
// escape the text itself, as the "Plain &amp; simple" call does. The props go into w:pPr, which
// lets the same helper make a title, a heading, a list item or the content of a table cell.
std::string para(const std::string& text, const std::string& props = "") {
  return "<w:p><w:pPr>" + props + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

TEST(ReadOffice, DocxBecomesMarkdownPagedByLines) {
  // The table holds the awkward cases: a pipe inside a cell, which must come out escaped, a cell
  // with two paragraphs, which are joined by a space as "x y", and a second row one cell short,
  // which is filled up with an empty cell. The list item has level 2 and comes out indented by
  // four spaces.
  std::string body = para("Report", R"(<w:pStyle w:val="Title"/>)") + para("Scope", R"(<w:pStyle w:val="Heading 2"/>)") +
                     para("Plain &amp; simple") +
                     para("deep item", R"(<w:numPr><w:ilvl w:val="2"/><w:numId w:val="1"/></w:numPr>)") +
                     "<w:tbl><w:tr><w:tc>" + para("a|b") + "</w:tc><w:tc>" + para("x") + para("y") +
                     "</w:tc></w:tr><w:tr><w:tc>" + para("c") + "</w:tc></w:tr></w:tbl>";
  TempDir dir;
  auto p = dir.write("r.docx", docx_of(body));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  // The count covers the Markdown below the header, blank lines included: seven lines up to the
  // list item, three of the table and the blank one after it make 11.
  EXPECT_EQ(r.text,
            "[DOCX: 11 lines]\n\n# Report\n\n## Scope\n\nPlain & simple\n\n    - deep item\n"
            "| a\\|b | x y |\n| --- | --- |\n| c |  |\n\n");
  r = read_path(p, {{"offset", 3}, {"limit", 2}});
  EXPECT_EQ(r.text, "[DOCX: 11 lines]\n\n## Scope\n\n\n(showing lines 3-4 of 11; use offset/limit to page)\n");
  r = read_path(p, {{"formulas", true}});
  EXPECT_EQ(r.text, "\"sheet\", \"range\", and \"formulas\" only apply to .xlsx/.xlsm files, not \".docx\".");
}

TEST(ReadOffice, PptxSlidesInNumberOrderWithNotes) {
  TempDir dir;
  // The second slide is empty and only slide 1 has notes, so one deck covers both the notes block
  // and the placeholder for a slide without text.
  auto p = dir.write("deck.pptx", pptx_of({"Title\nBody", ""}, {{1, "Say hello"}}));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  // The "2 slides" line is part of the paged text: it and the blank line after it are the first
  // two of the 12 lines.
  EXPECT_EQ(r.text,
            "[PPTX: 12 lines]\n\n[PPTX: 2 slides]\n\n--- Slide 1 ---\nTitle\nBody\n\n[Notes]\nSay hello\n\n"
            "--- Slide 2 ---\n[No extractable text]\n\n");
}

TEST(ReadOffice, XlsxViewWithSharedStringsNumbersAndDates) {
  // A cell with t="s" holds an index into the shared strings, so the 3 in A2 reads as "Pen" while
  // the untyped 3 in B2 stays a number. C2 is a date only through its style: serial 45356 is 64
  // days after 45292, which is 2024-01-01, and so gives 2024-03-05. Row 3 has no C cell and must
  // still end in a tab.
  std::string cells =
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
      R"(<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2"><v>3</v></c><c r="C2" s="1"><v>45356</v></c></row>)"
      R"(<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3"><f>B2*0.1</f><v>0.30000000000000004</v></c></row>)";
  TempDir dir;
  auto p = dir.write("book.xlsx", xlsx_of(cells, {"Name", "Qty", "When", "Pen"}, {"Data", "Notes"}));
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            "[XLSX: 2 sheets: Data, Notes]\n\n--- Sheet \"Data\": A1:C3, used A1:C3 ---\n"
            "(preview only; pass \"sheet\" to choose a sheet and \"range\" to page)\n\nrow\tA\tB\tC\n"
            "1\tName\tQty\tWhen\n2\tPen\t3\t2024-03-05\n3\ttrue\t0.30000000000000004\t\n");
  // The lower-case range is accepted and shown as B2:B3. With formulas on, B3 shows its formula in
  // place of the stored result, while B2, which has none, keeps its value.
  r = read_path(p, {{"sheet", "Data"}, {"range", "b2:b3"}, {"formulas", true}});
  EXPECT_EQ(r.text,
            "[XLSX: 2 sheets: Data, Notes]\n\n--- Sheet \"Data\": B2:B3, used A1:C3 ---\n"
            "(formulas shown where present)\n\nrow\tB\n2\t3\n3\t=B2*0.1\n");
  // Sheet names match by exact case, so "data" does not find "Data". The range A1:A201 is one row
  // over the limit, and XFE is the column just after XFD, the last one Excel has. The space in "A1
  // : C3" stays with the first cell and spoils its row number. The last entry is an ordinary
  // answer for an empty sheet.
  struct Case {
    Json args;
    std::string expected;
  } refusals[] = {
      {{{"limit", 50}}, "offset/limit do not apply to spreadsheets; use \"range\" (e.g. A1:F40) to page a sheet."},
      {{{"sheet", "data"}}, "Sheet \"data\" not found. Sheets: Data, Notes"},
      {{{"range", "A1:A201"}}, "Requested range is 201 rows \xC3\x97 1 columns; the limit is 200 \xC3\x97 100. Narrow the range."},
      {{{"range", "A1 : C3"}}, "Invalid row number in \"A1 \"."},
      {{{"range", "C3:A1"}}, "Range \"C3:A1\" ends before it starts; use the form A1:F40."},
      {{{"range", "XFE1"}}, "\"XFE1\" is outside the Excel sheet bounds."},
      {{{"range", "A1:Z0"}}, "\"Z0\" uses a 0 row; rows start at 1."},
      {{{"sheet", "Notes"}}, "[XLSX: 2 sheets: Data, Notes]\n\nSheet \"Notes\": empty."},
  };
  for (const auto& c : refusals) EXPECT_EQ(read_path(p, c.args).text, c.expected) << c.args.dump();
}

TEST(ReadOffice, ContainerLimitsRefuseBombsBeforeInflating) {
  // 70 MB of zeros deflate to a small entry that declares more than one part may hold.
  std::string bomb = zip_of({{"word/document.xml", std::string(70 * 1024 * 1024, '\0')}});
  // The packed file must be small, so that the refusal can only come from the size the entry
  // declares and not from the size of the file: 70 × 1024 × 1024 is 73400320, against a limit of
  // 64 MiB.
  ASSERT_LT(bomb.size(), 1u << 20);
  TempDir dir;
  auto r = read_path(dir.write("bomb.docx", bomb));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "ZIP entry \"word/document.xml\" declares 73400320 bytes (limit 67108864).");

  // Entity expansion never happens: a document type declaration is refused outright.
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
                       R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>&b;</w:t></w:r></w:p></w:body></w:document>)";
  // Expanded in full, the text would be only 4 × 10 = 40 characters, so it is the declaration
  // itself that is refused and not the amount of text.
  r = read_path(dir.write("laughs.docx", zip_of({{"word/document.xml", laughs}})));
  EXPECT_EQ(r.text, "DOCTYPE declarations are not allowed in OOXML parts.");

  // Deep nesting is walked without recursion and refused past a fixed depth.
  std::string deep;
  // As many closing tags as opening ones keep the XML balanced, so a tag mismatch cannot be the
  // reason for the failure.
  for (int i = 0; i < 5000; ++i) deep += "<w:x>";
  for (int i = 0; i < 5000; ++i) deep += "</w:x>";
  r = read_path(dir.write("deep.docx", docx_of(deep)));
  EXPECT_EQ(r.text, "Failed to parse word/document.xml: XML nesting is too deep");

  // These go straight to the extractor as bytes, without a file or the tool. In the last case the
  // offset points at the name in the wrong end tag: 12 bytes of <w:document>, 5 of <w:p> and 2 of
  // "</" make 19.
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"PK\x03", "File does not have a ZIP container; it is not a valid OOXML document."},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest",
       "File is an OLE compound document: it is either password-protected (encrypted OOXML) or a legacy binary "
       "Office format. Decrypt it or save as .docx/.xlsx/.pptx first."},
      {zip_of({{"other.xml", "<a/>"}}), "Missing OOXML part \"word/document.xml\"."},
      {zip_of({{"word/document.xml", "<w:document><w:p></w:r></w:document>"}}),
       "Failed to parse word/document.xml: Start-end tags mismatch at offset 19"},
  };
  // The error is taken without asking whether there is one, so only input that must fail belongs
  // in this table.
  for (const auto& c : cases) EXPECT_EQ(office::extract_docx_text(c.bytes).error().message, c.expected);
  std::vector<std::pair<std::string, std::string>> many;
  // One entry over the limit, with empty contents, so the number of entries is the only thing that
  // can be refused.
  for (int i = 0; i < 4097; ++i) many.emplace_back("f" + std::to_string(i), "");
  EXPECT_EQ(office::check_ooxml_container(zip_of(many)).error().message, "ZIP container has 4097 entries (limit 4096).");
}

TEST(ReadOffice, EntityReferencesAndReadLimit) {
  std::string out;
  // Decimal and hexadecimal references become UTF-8 and "amp" becomes its character. A name XML
  // does not define, and a surrogate such as D800 that stands for no character, are written back
  // as they were.
  for (const char* name : {"#65", "#x263A", "amp", "nbsp", "#xD800"}) office::append_entity_reference(out, name);
  EXPECT_EQ(out, "A\xE2\x98\xBA&&nbsp;&#xD800;");
  // Exactly 400000 bytes pass uncut; one more sets the flag and is dropped.
  auto [exact, cut1] = office::truncate_to_read_limit(std::string(400000, 'x'));
  EXPECT_FALSE(cut1);
  auto [over, cut2] = office::truncate_to_read_limit(std::string(400001, 'x'));
  EXPECT_TRUE(cut2);
  EXPECT_EQ(over.size(), 400000u);
}

}  // namespace
}  // namespace qm::agent::read::test
