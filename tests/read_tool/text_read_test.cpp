// Numbered lines, windows and footers of the text branch, and the dispatch's refusals.
#include <fmt/core.h>

#include "agent-core/tools/read/text_read.h"
#include "tests/read_tool/read_support.h"

namespace qm::agent::read::test {
namespace {

// Every line ends in a newline, the last one too, so lines_1_to(3) is "l1\nl2\nl3\n" and counts as
// three lines, not four.
std::string lines_1_to(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += fmt::format("l{}\n", i);
  return s;
}

// One row of the table: the arguments of number_lines and the exact text it must return, footers
// included.
struct WindowCase {
  const char* name;
  std::string content;
  std::optional<std::int64_t> offset;
  // The largest value stands in one row together with offset 2, where adding the two would wrap
  // around. The window must simply end at the last line.
  std::optional<std::uint64_t> limit;
  // A line number is set to the right in six columns, with a tab before the text.
  std::string expected;
};

TEST(ReadTextWindow, NumberedLinesAndFootersFollowTheTable) {
  const std::string dash = "\xE2\x80\x94";
  std::vector<WindowCase> cases = {
      {"empty file", "", std::nullopt, std::nullopt, ""},
      {"whole short file", "a\nb\n", std::nullopt, std::nullopt, "     1\ta\n     2\tb\n"},
      {"last line without newline is counted", "a\nb", std::nullopt, std::nullopt, "     1\ta\n     2\tb\n"},
      {"CRLF ends lose the CR", "a\r\nb\r\n", std::nullopt, std::nullopt, "     1\ta\n     2\tb\n"},
      {"lone CR at the end stays", "a\r", std::nullopt, std::nullopt, "     1\ta\r\n"},
      {"offset 0 is the first line", "a\nb\n", 0, 1, "     1\ta\n\n... (1 more lines after line 1 " + dash + " continue with offset=2)"},
      {"offset 1 is the first line", "a\nb\n", 1, 1, "     1\ta\n\n... (1 more lines after line 1 " + dash + " continue with offset=2)"},
      {"middle window has both footers", lines_1_to(10), 4, 3,
       "     4\tl4\n     5\tl5\n     6\tl6\n\n(showing lines 4-6 of 10; 3 before, 4 after)\n... (4 more lines after line 6 " +
           dash + " continue with offset=7)"},
      {"negative offset reads the tail", lines_1_to(100), -2, std::nullopt, "    99\tl99\n   100\tl100\n"},
      {"negative offset beyond the start", lines_1_to(3), -500, std::nullopt, "     1\tl1\n     2\tl2\n     3\tl3\n"},
      {"offset beyond the end", lines_1_to(3), 10, std::nullopt, ""},
      {"limit 0 shows nothing", lines_1_to(3), std::nullopt, 0,
       "\n... (3 more lines after line 0 " + dash + " continue with offset=1)"},
      {"huge limit saturates", lines_1_to(3), 2, UINT64_MAX, "     2\tl2\n     3\tl3\n"},
      {"extreme negative offset", lines_1_to(2), INT64_MIN, std::nullopt, "     1\tl1\n     2\tl2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_lines(c.content, c.offset, c.limit), c.expected) << c.name;
  }
}

TEST(ReadTextWindow, LongLinesAreCutOnCharacterBoundaries) {
  // A line of exactly 2000 bytes is still whole, and one more byte brings the cut. The content has
  // no newline at its end, but the numbered line gets one.
  std::string exact(2000, 'x');
  EXPECT_EQ(number_lines(exact, std::nullopt, std::nullopt), "     1\t" + exact + "\n");
  std::string over(2001, 'x');
  EXPECT_EQ(number_lines(over, std::nullopt, std::nullopt),
            "     1\t" + exact + "... (line truncated, 2001 chars total)\n");
  // A three-byte character straddling byte 2000 is left out whole.
  std::string straddle = std::string(1999, 'y') + "\xE2\x82\xAC" + "z";
  // The character takes up bytes 2000 to 2002, so the cut falls back to 1999 bytes and never
  // splits it. The total in the message counts bytes: 1999 + 3 + 1 = 2003.
  EXPECT_EQ(number_lines(straddle, std::nullopt, std::nullopt),
            "     1\t" + std::string(1999, 'y') + "... (line truncated, 2003 chars total)\n");
}

TEST(ReadTextWindow, WideLineNumbersTakeMoreRoom) {
  // A million newlines are a million empty lines. The last number has seven digits, one more than
  // the column holds, so the column must grow rather than drop a digit.
  std::string content(1000000, '\n');
  EXPECT_EQ(number_lines(content, 1000000, std::nullopt), "1000000\t\n");
}

TEST(ReadTool, TextFileGetsTagHeaderAndNumberedLines) {
  TempDir dir;
  // One line ends in CR LF and the other in LF, so the test covers both the shown text, which
  // loses the CR, and the tag, which must not depend on the line ends.
  auto p = dir.write("notes.txt", "alpha\r\nbeta\n");
  auto r = read_path(p);
  ASSERT_TRUE(r.ok) << r.text;
  // The tag is the low 16 bits of FNV-1a over the content with CR LF made LF.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The cast keeps a byte above 127 from being widened as a negative number, which would change
  // the upper bits of the hash. The product is meant to wrap at 64 bits, as the hash defines it.
  for (char c : std::string("alpha\nbeta\n")) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  // The tag is padded to four hexadecimal digits, so a small value keeps its leading zeros.
  EXPECT_EQ(r.text, fmt::format("[{}#{:04x}]\n     1\talpha\n     2\tbeta\n", p.string(), h & 0xFFFF));
}

TEST(ReadTool, RefusalsAndFailuresCarryTheirTexts) {
  TempDir dir;
  // The length is given because a plain string literal would end at the NUL and leave only "ab",
  // which is ordinary text.
  auto bin = dir.write("blob.txt", std::string("ab\0cd", 5));
  // The byte E9 would need continuation bytes after it in UTF-8, and a newline follows instead.
  auto latin1 = dir.write("latin1.txt", "caf\xE9\n");
  // The NUL comes after 9000 ordinary bytes, beyond the part that is looked at to tell binary
  // files from text.
  auto late_nul = dir.write("late.txt", std::string(9000, 'a') + std::string(1, '\0'));
  // The name ends in .pdf, so the answer also shows that a folder is recognised before the
  // extension picks a reader.
  std::filesystem::create_directory(dir.path() / "folder.pdf");

  auto r = read_path(bin);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Binary file detected, cannot read as text: " + bin.string() + ". Inspect")) << r.text;
  r = read_path(latin1);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("File is not valid UTF-8: " + latin1.string())) << r.text;
  r = read_path(late_nul);
  EXPECT_TRUE(r.ok) << "a NUL after the sniff window is text: " << r.text;

  r = read_path(dir.path() / "folder.pdf");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Path is a directory, not a file: ")) << r.text;
  // Only a lower-case scheme is a URL: this is a relative file path, looked up in the
  // conversation's working folder, and refused when the conversation has none.
  ReadToolOptions in_dir;
  // With a working folder the relative path is looked up, and the message names it as it was
  // given. The call after this one has no folder and gets the other refusal.
  in_dir.workspace = dir.path();
  r = read_path("HTTP://host/x", {}, in_dir);
  EXPECT_EQ(r.text, "File not found: HTTP://host/x");
  r = read_path("HTTP://host/x");
  EXPECT_EQ(r.text,
            "Relative path HTTP://host/x cannot be used: this conversation has no working directory. Give an absolute "
            "path, or set the conversation's working directory.");
  r = read_path(dir.path() / "missing");
  EXPECT_EQ(r.text, "File not found: " + (dir.path() / "missing").string());
  // A device exists and can be opened, but it is not a regular file, and that is told apart from a
  // missing one.
  r = read_path("/dev/null");
  EXPECT_EQ(r.text, "Not a regular file: /dev/null");

  // A name without an extension, which is why the two refusals below quote an empty one.
  auto noext = dir.write("README", "x\n");
  r = read_path(noext, {{"pages", "1"}});
  EXPECT_EQ(r.text,
            "The \"pages\" argument only supports PDF files, not \"\" files. Use \"offset\"/\"limit\" for text files.");
  r = read_path(noext, {{"question", "what?"}});
  EXPECT_EQ(r.text,
            "The \"question\" argument only supports image files, not \"\" files. Read the file without \"question\" "
            "for its normal content.");
  // Spaces and a tab are not a question, so the refusal just above does not apply and the file is
  // read as text.
  r = read_path(noext, {{"question", "  \t "}});
  EXPECT_TRUE(r.ok) << "a blank question counts as none: " << r.text;
  // The extension is compared without regard to case and reported in lower case. The single byte
  // inside is no workbook, so the name alone decides.
  r = read_path(dir.write("old.XLS", "x"));
  EXPECT_EQ(r.text,
            "Legacy binary Office format \".xls\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
            "LibreOffice) and read again.");
}

TEST(ReadTool, ArgumentsAreReadStrictly) {
  // No options are needed: these arguments fail before a path is looked at, so the file "x" need
  // not exist.
  ReadTool tool({});
  // Values are not converted: "10" is not taken as a number, 1.5 is not rounded, and a limit may
  // not be negative although an offset may. Only the beginning of a message is fixed, so the rest
  // can change without touching the table.
  struct Case {
    Json args;
    std::string expected_prefix;
  } cases[] = {
      {Json::parse(R"({"path": "x", "offset": 1.5})"), "failed to parse tool arguments: invalid type: floating point"},
      {Json::parse(R"({"path": "x", "offset": "10"})"), "failed to parse tool arguments: invalid type: string"},
      {Json::parse(R"({"path": "x", "limit": -1})"), "failed to parse tool arguments: invalid value: integer `-1`"},
      {Json::parse(R"({"offset": 1})"), "failed to parse tool arguments: missing field `path`"},
      {Json(nullptr), "failed to parse tool arguments: invalid type: null"},
  };
  for (const auto& c : cases) {
    auto r = call_read(tool, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with(c.expected_prefix)) << c.args.dump() << " -> " << r.text;
  }
  TempDir dir;
  auto p = dir.write("a.txt", "1\n2\n3\n");
  auto r = call_read(tool, Json::array({p.string(), 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("     2\t2\n"), std::string::npos) << "array form takes fields by position: " << r.text;
  EXPECT_EQ(r.text.find("     3\t3\n"), std::string::npos);
}

TEST(ReadToolDefinition, NameDescriptionAndSchema) {
  ReadTool tool({});
  EXPECT_EQ(tool.name(), "read");
  // The whole description is compared, so a change of one word in the tool has to be made here
  // too.
  EXPECT_EQ(tool.description(),
            "Read the contents of a file from the filesystem, a remote URL, or a conversation reference "
            "(attachment://... for chat attachments, tool-output://... for saved tool output). Local paths: for "
            "text files, returns content with line numbers; for image files (PNG, JPEG, GIF, WebP, BMP), returns "
            "metadata and base64-encoded data; for PDF files, extracts and returns the text content; use \"pages\" "
            "for a 1-based page selection (e.g. \"3\", \"1-5\", \"1,4,7\"); pages without a text layer (scans) return "
            "their page image, and \"question\" with a single page asks a vision model about that page; for Office "
            "files, .docx/.pptx return Markdown (headings, lists, tables, slide text) and .xlsx/.xlsm return a "
            "bounded TSV view with a sheet list; use \"sheet\" and \"range\" (A1 style) to page spreadsheets, and "
            "\"formulas\" to show formulas; legacy .doc/.xls/.ppt are not supported; video files (mp4, mov, m4v, "
            "webm, mkv, avi) return metadata and a 6-frame contact sheet (\"time\" selects one frame; needs "
            "ffmpeg). supports line ranges and negative offset for text files (e.g. -20 reads the last 20 lines). "
            "URLs (http/https): image URLs return metadata and base64-encoded data (or a vision-model answer when "
            "the \"question\" argument is set); text/JSON/XML URLs return the raw text (capped); use web_fetch for "
            "article extraction or binary content. For image files or image URLs, the optional \"question\" "
            "argument returns a text answer from a vision-capable model instead of the image data.");
  Json schema = tool.parameters();
  // The order of the keys is part of what is tested. These 26 characters fix "properties" as the
  // first key of the schema and "formulas" as the first one inside it.
  EXPECT_EQ(schema.dump().substr(0, 26), R"({"properties":{"formulas":)");
  std::vector<std::string> keys;
  // Collects the names in the order they are stored, so the comparison below fails on a changed
  // order as well as on a missing or added argument.
  for (auto& [k, v] : schema["properties"].items()) {
    keys.push_back(k);
    // Within a property, too, the description has to come first.
    EXPECT_EQ(v.begin().key(), "description") << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"formulas", "limit", "offset", "pages", "path", "question", "range",
                                            "sheet", "time"}));
  // The schema says "number", but the tool itself still refuses a fraction, as the case with 1.5
  // above shows.
  EXPECT_EQ(schema["properties"]["offset"]["type"], "number");
  EXPECT_EQ(schema["required"], Json::array({"path"}));
  // The last key of the schema, which together with the check of its beginning fixes both ends of
  // the order.
  EXPECT_EQ(std::prev(schema.end()).key(), "type");
}

}  // namespace
}  // namespace qm::agent::read::test
