// How the message builder gives attachments to the model: the placement plan and its budgets,
// the attachments note byte for byte, the bash copies, and the notes of earlier messages.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "src/chat/prepare/message_builder.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "tests/chat_commands/fixture.h"
#include "tests/support/log_capture.h"

namespace qm::chat_test {
namespace {

using P = chat::AttachmentPlacement;

// A text of `lines` lines of 35 letters: 9 tokens per line (36 characters with the line feed),
// and a cost of 10 per line when lines are taken one by one.
std::string lines_of(std::size_t lines, char c = 'a') {
  // Each line is 36 characters, which divides evenly by four, so n lines come to exactly 9n tokens
  // with no rounding. The expected values below rely on that: 778 lines are 7,002 tokens, 1,000
  // lines are 9,000.
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) out += std::string(35, c) + "\n";
  return out;
}

// The last field, the raw bytes, stays unset: these stand for plain text attachments. Document
// cases build their FileInput by hand, because they need bytes beside the extracted text.
chat::FileInput text_file(std::string name, std::string text, std::string mime = "text/plain") {
  return {std::move(name), std::move(text), std::move(mime), std::nullopt};
}

TEST(PromptTokens, WideCharactersCountOneEachOthersAQuarter) {
  // The quarter is rounded up over all narrow characters together, then the wide ones are added:
  // "ab漢" is one for the ideograph plus 2/4 rounded up to one, so 2. The euro signs show that
  // characters count and not bytes: five characters give 2, while their fifteen bytes would give
  // 4.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0}, {"abcd", 1}, {"abcde", 2}, {"漢字", 2}, {"ab漢", 2}, {"かな", 2}, {"한국", 2},
      {"\xEF\xA4\x80", 1},  // U+F900, a compatibility ideograph
      {"é", 1},             // two bytes, one character
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2},  // five euro signs: others
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(chat::estimate_prompt_tokens(text), tokens) << text;
}

TEST(PromptTokens, DelimitedTextNames) {
  // The last extension of the last path component decides, whatever its case. So "data.csv.gz" and
  // "dir.csv/file" fail, and ".csv" fails too because nothing stands before its dot.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"data.csv", true}, {"DATA.TSV", true}, {"a.b.csv", true}, {"dir/x.Csv", true}, {".csv", false},
      {"csv", false},     {"data.csv.gz", false}, {"data.txt", false}, {"dir.csv/file", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(chat::is_delimited_text_name(name), want) << name;
}

TEST(Placement, BudgetsDecideEachFileInOrder) {
  const std::string big_line(40000, 'x');  // one line of 10,000 tokens
  // A placement reads as kind, lines shown, total lines; the two counts are given just for cut
  // files.
  struct Case {
    std::string what;
    std::vector<chat::FileInput> files;
    std::vector<P> want;
  };
  // The expected values follow from 16,000 tokens shared by the files in order. Two files of 7,002
  // leave 1,996, and at 10 per line that is 199 lines. A file of 9,000 exceeds the 8,000 allowed
  // to one file and is cut to 4,000, so 400 lines; the next, at 3,006, still fits. The CSV limit
  // of 1,000 applies whatever is left: 167 lines are 1,503 and get listed, 100 lines are 900 and
  // go whole.
  const std::vector<Case> cases = {
      {"three files of 7,002 tokens: the third gets 1,996 and shows 199 lines",
       {text_file("a.txt", lines_of(778)), text_file("b.txt", lines_of(778)), text_file("c.txt", lines_of(778))},
       {{P::Inline}, {P::Inline}, {P::Truncated, 199, 778}}},
      {"a first file over 8,000 tokens is cut to 4,000; the next fits whole",
       {text_file("a.txt", lines_of(1000)), text_file("b.txt", lines_of(334))},
       {{P::Truncated, 400, 1000}, {P::Inline}}},
      {"15,200 used and 900 more: the 800 left are too few",
       {text_file("a.txt", std::string(30400, 'a')), text_file("b.txt", std::string(30400, 'b')),
        text_file("c.txt", std::string(3600, 'c'))},
       {{P::Inline}, {P::Inline}, {P::ReferenceOnly}}},
      {"a CSV over 1,000 tokens is listed, one of 900 goes whole",
       {text_file("big.csv", lines_of(167), "text/csv"), text_file("small.CSV", lines_of(100), "text/csv")},
       {{P::ReferenceOnly}, {P::Inline}}},
      {"no line of a long single-line file fits the cut budget", {text_file("one.txt", big_line)}, {{P::ReferenceOnly}}},
      {"a document without a text layer is listed",
       {{"scan.pdf", "  page 1  ", "application/pdf", std::string("%PDF-1.4")}},
       {{P::ReferenceOnly}}},
      {"a document with 50 characters of text counts as text",
       {{"doc.pdf", std::string(50, 'w'), "application/pdf", std::string("%PDF-1.4")}},
       {{P::Inline}}},
  };
  // The same files run twice, so the second check shows that the read tool alone switches the
  // budgets on. A default-constructed placement means whole with no line counts, which is why the
  // expected vector needs nothing but the file count.
  for (const auto& c : cases) {
    EXPECT_EQ(chat::place_file_attachments(c.files, true), c.want) << c.what;
    // Without the read tool everything goes whole.
    EXPECT_EQ(chat::place_file_attachments(c.files, false), std::vector<P>(c.files.size())) << c.what;
  }
}

TEST(Placement, OutputsOfEachPlacement) {
  const std::string pdf_bytes = "%PDF-1.7 fake";
  // The first two files use 4,000 tokens each of the 16,000. The CSV is 7,206 characters, about
  // 1,802 tokens, so its own limit of 1,000 gets it listed although 8,000 are left. The mixed case
  // in the mime types checks that they are compared without regard to case.
  const std::vector<chat::FileInput> files = {
      text_file("a.txt", lines_of(1000)),                                     // cut, line form
      {"Report.pdf", lines_of(900, 'p'), "application/pdf", pdf_bytes},      // over 8,000 tokens: cut, PDF form
      text_file("t.csv", "h1,h2\n" + lines_of(200, 'c'), "text/csv"),         // listed with a preview
      {"scan.pdf", " ", "Application/PDF", pdf_bytes},                         // scanned
      {"clip.mp4", "", "VIDEO/MP4", std::string("....ftyp")},                  // video
      {"lost.bin", "", "application/octet-stream", std::string("\x01\x02")},  // not stored: the notice inline
  };
  const std::vector<std::optional<std::string>> paths = {
      "files/aaa.txt", "files/bbb.PDF", "files/ccc.csv", "files/ddd.pdf", "files/eee.mp4", std::nullopt};
  auto plan = chat::plan_file_attachments(files, paths, true);

  // Two cut files plus the notice for the binary that has no path. They keep the order of the
  // input, which the indexes below depend on.
  ASSERT_EQ(plan.inline_files.size(), 2u + 1u);
  const auto first = plan.inline_files[0];
  EXPECT_EQ(first.name, "a.txt");
  EXPECT_FALSE(first.binary);
  // The kept part ends without its line feed, so exactly one blank line separates it from the
  // notice. The offset counts from one and names the first line not shown: 400 are shown, so
  // reading goes on at 401.
  EXPECT_TRUE(first.text.ends_with(std::string(35, 'a') +
                                   "\n\n[Truncated: showing lines 1-400 of 1000. Continue with the read tool: path "
                                   "\"attachment://aaa.txt\", offset=401.]"))
      << first.text.substr(first.text.size() - 200);
  // Joining 400 lines takes 399 line feeds, and the blank line before the notice adds 2. A kept
  // trailing feed, or one line more or less, would change this count.
  EXPECT_EQ(std::count(first.text.begin(), first.text.end(), '\n'), 399 + 2);
  // The second file finds 12,000 tokens left but the cut budget is 4,000.
  EXPECT_TRUE(plan.inline_files[1].text.ends_with(
      "\n\n[Truncated: showing the first 400 of 900 lines of the extracted text. Read the rest with the read tool on "
      "\"attachment://bbb.PDF\" (use \"pages\" to select page ranges).]"));
  EXPECT_FALSE(plan.inline_files[1].binary) << "a cut document goes as text only";
  EXPECT_EQ(plan.inline_files[2].name, "lost.bin");
  EXPECT_EQ(plan.inline_files[2].mime_type, "text/plain");
  EXPECT_EQ(plan.inline_files[2].text,
            "[Binary document \"lost.bin\" (application/octet-stream) — the read tool is not available in this "
            "conversation, so its contents cannot be shown. Enable the read tool to inspect it.]");

  // Five of the six files have a path and each of those has an entry here. The cut files appear in
  // both lists: their start is in the message, and the entry gives the address for the rest.
  ASSERT_EQ(plan.entries.size(), 5u);
  EXPECT_FALSE(plan.entries[0].preview) << "a cut file's entry has no preview";
  // With no raw bytes the size is that of the full text, 36,000, and not of the part that was
  // kept.
  EXPECT_EQ(plan.entries[0].size, lines_of(1000).size());
  EXPECT_EQ(plan.entries[1].size, pdf_bytes.size()) << "a document's size is its bytes'";
  EXPECT_FALSE(plan.entries[1].note) << "a PDF with text is no scan";
  // The CSV preview: at most 8 lines.
  EXPECT_EQ(plan.entries[2].preview, "h1,h2\n" + std::string(lines_of(7, 'c'), 0, 7 * 36 - 1));
  // The address given to the model carries just the file's own name, while the storage path stays
  // whole in the entry, since the bash copy needs it to find the source.
  EXPECT_EQ(plan.entries[2].path, "attachment://ccc.csv");
  EXPECT_EQ(plan.entries[2].storage_path, "files/ccc.csv");
  EXPECT_EQ(plan.entries[3].note,
            "no text layer (scanned): read it with pages (e.g. pages=\"1-3\") to see the page images");
  EXPECT_FALSE(plan.entries[3].preview);
  EXPECT_EQ(plan.entries[4].note,
            "video: read it to see its metadata and a contact sheet of frames (time selects one frame)");
}

// The CSV is 18,000 tokens, above the CSV limit, the limit for one file and the whole shared
// budget, and still goes in uncut: without the tool the model could not fetch the rest. Both files
// have storage paths, yet no entry is made, because an address is useless to a model that cannot
// read it.
TEST(Placement, WithoutTheReadToolAScanBecomesTheNoticeAndTextGoesWhole) {
  const std::vector<chat::FileInput> files = {{"scan.pdf", " ", "application/pdf", std::string("%PDF-1.4")},
                                              text_file("big.csv", lines_of(2000), "text/csv")};
  auto plan = chat::plan_file_attachments(files, {"files/s.pdf", "files/b.csv"}, false);
  EXPECT_TRUE(plan.entries.empty());
  ASSERT_EQ(plan.inline_files.size(), 2u);
  EXPECT_EQ(plan.inline_files[0].text,
            "[Binary document \"scan.pdf\" (application/pdf) — the read tool is not available in this conversation, so "
            "its contents cannot be shown. Enable the read tool to inspect it.]");
  EXPECT_EQ(plan.inline_files[1].text, lines_of(2000));
  EXPECT_EQ(plan.inline_files[1].mime_type, "text/csv");
}

TEST(Placement, PreviewsStayWithinTheirLimits) {
  // CSV lines are added while the preview stays within 1,000 characters; other text is one
  // line of at most 500 characters.
  const std::string wide_csv = std::string(600, 'x') + "\n" + std::string(500, 'y') + "\n" + lines_of(200);
  // Runs of blanks and line feeds are folded into one space before the length is taken. "word " is
  // 5 characters, 494 letters follow and the ellipsis is the 500th, so the mark counts towards the
  // limit.
  const std::string prose = "word  \n\n  " + std::string(2000, 'z') + "\n" + lines_of(200);
  // Two files of 7,800 tokens leave 400: the CSV and the prose file are listed with previews.
  const std::string big(31200, 'b');
  auto plan = chat::plan_file_attachments(
      {text_file("b1.txt", big), text_file("b2.txt", big), text_file("w.csv", wide_csv, "text/csv"),
       text_file("p.txt", prose)},
      {"files/b1.txt", "files/b2.txt", "files/w.csv", "files/p.txt"}, true);
  ASSERT_EQ(plan.inline_files.size(), 2u);
  // The two files that went whole have no entry, as the model already has all of their text.
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].preview, std::string(600, 'x'));
  // This must stop the test on an empty preview, because the next line dereferences it.
  ASSERT_TRUE(plan.entries[1].preview);
  EXPECT_EQ(*plan.entries[1].preview, "word " + std::string(494, 'z') + "…");
}

TEST(AttachmentsNote, FormatByteForByte) {
  // No entries give no text at all, not an empty element, so a caller can append the result
  // without checking first.
  EXPECT_EQ(chat::format_attachments_note({}), "");
  std::vector<chat::AttachmentNoteEntry> entries(2);
  // The values are, in order, name, mime type, address, storage path, preview, bash path, note and
  // size. The name and preview hold each character that has to be escaped, plus an apostrophe and
  // a line feed, which must pass through unchanged.
  entries[0] = {"a \"q\" <b> & 'c'.csv", "text/csv", "attachment://h.csv", "files/h.csv", "x<1>\n\"y\"",
                "/tmp/s/h-a.csv", std::nullopt, 12};
  entries[1] = {"scan.pdf", "application/pdf", "attachment://s.pdf", "files/s.pdf", std::nullopt, std::nullopt,
                "pages=\"1-3\"", 4096};
  // Attributes have a fixed order of their own, with bash_path ahead of preview, and an unset
  // optional drops its attribute altogether. The storage path appears nowhere in the text.
  const std::string want =
      "<attachments note=\"Attachments are stored by the app. Pass an attachment's path (attachment://...) to the read "
      "tool to inspect it (offset/limit for text; pages for PDF; question for images). Other tools such as bash "
      "cannot open these paths; where an attachment has a bash_path, that copy can be processed with bash (for "
      "example python or awk for data files).\">\n"
      "<attachment name=\"a &quot;q&quot; &lt;b&gt; &amp; 'c'.csv\" mime=\"text/csv\" size=\"12\" "
      "path=\"attachment://h.csv\" bash_path=\"/tmp/s/h-a.csv\" preview=\"x&lt;1&gt;\n&quot;y&quot;\" />\n"
      "<attachment name=\"scan.pdf\" mime=\"application/pdf\" size=\"4096\" path=\"attachment://s.pdf\" "
      "note=\"pages=&quot;1-3&quot;\" />\n"
      "</attachments>";
  EXPECT_EQ(chat::format_attachments_note(entries), want);
}

TEST(AttachmentsNote, References) {
  // The folder part is dropped and the last component becomes the address; a trailing slash is
  // ignored, so "files/" yields "files". A path whose last component is ".." or is not valid UTF-8
  // gives no address, and callers then leave the attachment out.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"files/abc.csv", "attachment://abc.csv"}, {"abc", "attachment://abc"}, {"files/", "attachment://files"},
      {"", std::nullopt}, {"files/..", std::nullopt}, {"files/\xff.txt", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(chat::attachment_reference(path), want) << path;
}

struct BashCopies : ::testing::Test {
  // Has to be declared before the target, whose two paths are built from it, since members are
  // initialised in declaration order.
  qm::test::TempFolder tmp{"bashcopy"};
  // Neither level of the copy folder exists when a test starts; the code under test has to make
  // both.
  chat::BashCopyTarget target{tmp.path() / "attachments", tmp.path() / "scratch" / "attachments"};
  void SetUp() override { tmp.write("attachments/files/S1.csv", "a,b\n1,2\n"); }
  // Sets just the name and the storage path. The mime type stays unset, so the copies made below
  // show that the name alone decides whether a file is copied.
  chat::AttachmentNoteEntry entry(std::string name, std::string storage_path = "files/S1.csv") {
    chat::AttachmentNoteEntry e;
    e.name = std::move(name);
    e.storage_path = std::move(storage_path);
    return e;
  }
};

TEST_F(BashCopies, NamesStayInTheCopyFolderAndEqualCopiesAreReused) {
  qm::test::LogCapture logs;
  // A copy is named after the stored file's stem, a hyphen and the cleaned attachment name.
  // Slashes and control characters each turn into one underscore while dots stay: "../up/x.TSV"
  // becomes ".._up_x.TSV", a plain file name that cannot leave the folder.
  std::vector<chat::AttachmentNoteEntry> entries = {entry("data.csv"), entry("../up/x.TSV"), entry("a\tb\x01.csv"),
                                                    entry("notes.txt"), entry("gone.csv", "files/none.csv"),
                                                    entry("out.csv", "../outside.csv")};
  // This puts a real file where the last entry's path leads. Without it that entry would get no
  // copy simply because the source was absent, and the test would not show that the path is
  // refused.
  tmp.write("outside.csv", "secret");
  chat::copy_attachments_for_bash(target, entries);
  const auto copies = target.copy_folder;
  EXPECT_EQ(entries[0].bash_path, (copies / "S1-data.csv").string());
  EXPECT_EQ(entries[1].bash_path, (copies / "S1-.._up_x.TSV").string());
  EXPECT_EQ(entries[2].bash_path, (copies / "S1-a_b_.csv").string());
  EXPECT_FALSE(entries[3].bash_path) << "only CSV and TSV files are copied";
  EXPECT_FALSE(entries[4].bash_path) << "a missing source gives no copy";
  EXPECT_FALSE(entries[5].bash_path) << "a storage path outside the folder is never read";
  EXPECT_EQ(qm::test::read_file(copies / "S1-data.csv"), "a,b\n1,2\n");
  // Both the copy folder and the parent made along with it must grant access to their owner alone.
  for (const auto& made : {copies, copies.parent_path()})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made << " is private";
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(copies)) ++n;
  EXPECT_EQ(n, 3u) << "no temporary file is left behind";
  EXPECT_EQ(logs.text(), "") << "missing sources are silent";

  // A copy of the same size is taken as it is; one of another size is written again.
  qm::test::write_file(copies / "S1-data.csv", "A,B\n3,4\n");
  qm::test::write_file(copies / "S1-a_b_.csv", "short");
  std::vector<chat::AttachmentNoteEntry> again = {entry("data.csv"), entry("a\tb\x01.csv")};
  chat::copy_attachments_for_bash(target, again);
  EXPECT_EQ(again[0].bash_path, (copies / "S1-data.csv").string());
  EXPECT_EQ(qm::test::read_file(copies / "S1-data.csv"), "A,B\n3,4\n") << "reused without writing";
  EXPECT_EQ(qm::test::read_file(copies / "S1-a_b_.csv"), "a,b\n1,2\n");
}

TEST_F(BashCopies, FailuresLeaveTheEntryWithoutACopy) {
  qm::test::LogCapture logs;
  // The copy folder cannot be made: silent.
  chat::BashCopyTarget blocked{target.attachments_folder, tmp.write("scratch-file", "x") / "attachments"};
  std::vector<chat::AttachmentNoteEntry> entries = {entry("data.csv")};
  chat::copy_attachments_for_bash(blocked, entries);
  EXPECT_FALSE(entries[0].bash_path);
  EXPECT_EQ(logs.text(), "");
  // A name too long for the file system: the copy fails with a warning.
  std::vector<chat::AttachmentNoteEntry> long_name = {entry(std::string(300, 'n') + ".csv")};
  chat::copy_attachments_for_bash(target, long_name);
  EXPECT_FALSE(long_name[0].bash_path);
  // The check ends at the colon because the reason after it comes from the system and may vary.
  EXPECT_NE(logs.text().find("📎 [attachment] Could not copy " + std::string(300, 'n') + ".csv for bash: "),
            std::string::npos)
      << logs.text();
  std::size_t n = 0;
  // Iterating also shows that the copy folder was made before the copy failed; a folder that did
  // not exist would make this throw.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.copy_folder)) ++n;
  EXPECT_EQ(n, 0u) << "the failed copy's temporary file is removed";
}

struct HistoryNotes : ChatFixture {
  db::Message add(const std::string& sender, const std::string& content) {
    db::CreateMessageRequest r;
    r.conversation_id = conversation;
    r.sender_type = sender;
    r.content = content;
    return db::insert_message(db(), r);
  }
  // A stored file linked to the message.
  void attach(const std::string& message_id, const std::string& name, const std::string& storage_path,
              std::int64_t size = 5) {
    auto f = db::insert_file(db(), name, "text/csv", storage_path, std::string(64, 'a'), size);
    db::link_message_attachment(db(), message_id, f.id, std::nullopt);
  }
  // The current message is already stored, so the builder gets its id as well as its text. That
  // lets it tell the new message from the earlier ones and not send it twice.
  chat::BuildInput input(const db::Message& current, bool read_tool) {
    chat::BuildInput in;
    in.conversation_id = conversation;
    in.user_message_id = current.id;
    in.message_text = current.content;
    in.read_tool_available = read_tool;
    return in;
  }
};

TEST_F(HistoryNotes, TheNewestTwentyUserMessagesWithAttachmentsGetANote) {
  std::vector<std::string> ids;
  // One system message comes first, so user message k lands at index 1 + 2k: u0 at 1, u1 at 3, u20
  // at 41. The two messages added after the loop land at 43 and 44.
  for (int i = 0; i < 21; ++i) {
    auto m = add("user", "u" + std::to_string(i));
    ids.push_back(m.id);
    attach(m.id, "f" + std::to_string(i) + ".csv", "files/h" + std::to_string(i) + ".csv");
    add("assistant", "a" + std::to_string(i));
  }
  // Newer than all the noted messages but without attachments, so it must not use up one of the
  // twenty places. If it did, u1 would lose its note.
  auto plain = add("user", "no attachments");
  auto now = add("user", "now");

  auto with_read = chat::build_chat_messages(db(), input(now, true));
  ASSERT_EQ(with_read.size(), 1u + 43u + 1u);
  EXPECT_EQ(with_read[1].content, "u0") << "the 21st newest gets no note";
  EXPECT_EQ(with_read[3].content,
            "u1\n\n<attachments note=\"Attachments are stored by the app. Pass an attachment's path "
            "(attachment://...) to the read tool to inspect it (offset/limit for text; pages for PDF; question for "
            "images). Other tools such as bash cannot open these paths; where an attachment has a bash_path, that copy "
            "can be processed with bash (for example python or awk for data files).\">\n"
            "<attachment name=\"f1.csv\" mime=\"text/csv\" size=\"5\" path=\"attachment://h1.csv\" />\n"
            "</attachments>");
  EXPECT_EQ(with_read[43].content, "no attachments");
  // Indexes 3 to 41 in steps of two are exactly the twenty messages u1 to u20.
  for (std::size_t i = 3; i < 43; i += 2) EXPECT_NE(with_read[i].content.find("<attachments"), std::string::npos) << i;

  auto without = chat::build_chat_messages(db(), input(now, false));
  for (const auto& m : without) EXPECT_EQ(m.content.find("<attachments"), std::string::npos) << m.content;
}

TEST_F(HistoryNotes, EarlierAttachmentsAreReadEightHundredIdsAtATime) {
  for (int i = 0; i < 1700; ++i) add("user", "u" + std::to_string(i));
  auto now = add("user", "now");
  std::vector<std::size_t> statements;
  // A lambda without captures converts to the plain function pointer SQLite expects, so the vector
  // travels through the context argument. Statements are recognised by a piece of their SQL; if
  // the query's wording or alias changes, this text must change too.
  auto trace = [](unsigned, void* ctx, void* stmt, void*) -> int {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).find("FROM message_attachments ma") != std::string_view::npos)
      static_cast<std::vector<std::size_t>*>(ctx)->push_back(sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  };
  sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, trace, &statements);
  auto list = chat::build_chat_messages(db(), input(now, true));
  // The trace holds a pointer to a local vector, while the connection belongs to the fixture and
  // outlives it. It must be switched off before the vector goes out of scope.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  EXPECT_EQ(list.size(), 1702u);
  // 1,700 ids split into 800, 800 and 100. The exact counts also show that the ids are the sole
  // bound values and that the current message is not among them.
  EXPECT_EQ(statements, (std::vector<std::size_t>{800, 800, 100}));

  statements.clear();
  sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, trace, &statements);
  chat::build_chat_messages(db(), input(now, false));
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  EXPECT_TRUE(statements.empty()) << "without the read tool nothing is queried";
}

TEST_F(HistoryNotes, AttachmentsWithoutAUsableNameAreLeftOutAndCopiesAreMade) {
  qm::test::TempFolder tmp{"notes"};
  tmp.write("attachments/files/K1.csv", "x,y\n");
  auto earlier = add("user", "earlier");
  attach(earlier.id, "bad", "files/..");
  // A negative stored size must come out as 0 in the note.
  attach(earlier.id, "table.csv", "files/K1.csv", -4);
  auto only_bad = add("user", "only a bad one");
  attach(only_bad.id, "bad", "");
  auto now = add("user", "now");
  auto in = input(now, true);
  in.bash_copy_target = chat::BashCopyTarget{tmp.path() / "attachments", tmp.path() / "copies"};
  auto list = chat::build_chat_messages(db(), in);
  ASSERT_EQ(list.size(), 4u);
  const std::string copy = (tmp.path() / "copies" / "K1-table.csv").string();
  // The tag closes right after bash_path, so a note on an earlier message carries no preview, and
  // the closing element follows directly, so this is the last entry.
  EXPECT_NE(list[1].content.find("<attachment name=\"table.csv\" mime=\"text/csv\" size=\"0\" "
                                 "path=\"attachment://K1.csv\" bash_path=\"" + copy + "\" />\n</attachments>"),
            std::string::npos)
      << list[1].content;
  EXPECT_EQ(list[1].content.find("name=\"bad\""), std::string::npos);
  // When its one attachment is left out, the message stays as it was, without an empty note.
  EXPECT_EQ(list[2].content, "only a bad one");
  EXPECT_EQ(qm::test::read_file(copy), "x,y\n");
}

TEST_F(HistoryNotes, TheNewMessageCarriesItsPlanCopiesAndNote) {
  qm::test::TempFolder tmp{"newmsg"};
  // 5,408 characters are 1,352 tokens, above the CSV limit of 1,000, so this file is listed with a
  // preview and gets a bash copy, while short.txt goes whole.
  const std::string csv = "id,name\n" + lines_of(150);
  tmp.write("attachments/files/C9.csv", csv);
  auto now = add("user", "look");
  auto in = input(now, true);
  in.user_prompt = "";
  in.files = {text_file("short.txt", "hello"), text_file("table.csv", csv, "text/csv")};
  // Just the CSV exists on disk. The text of both files comes from the input above; storage is
  // read for the bash copy alone.
  in.file_storage_paths = {"files/T1.txt", "files/C9.csv"};
  in.images = {{"p.png", "QUJD", "image/png"}};
  in.bash_copy_target = chat::BashCopyTarget{tmp.path() / "attachments", tmp.path() / "copies"};
  auto list = chat::build_chat_messages(db(), in);
  ASSERT_EQ(list.size(), 2u);
  const auto& user = list[1];
  const std::string copy = (tmp.path() / "copies" / "C9-table.csv").string();
  EXPECT_TRUE(user.content.starts_with("\n\nlook\n\n<attachments note="));
  EXPECT_NE(user.content.find("<attachment name=\"table.csv\" mime=\"text/csv\" size=\"" + std::to_string(csv.size()) +
                              "\" path=\"attachment://C9.csv\" bash_path=\"" + copy + "\" preview=\"id,name\n"),
            std::string::npos)
      << user.content;
  // The listed CSV must not be sent as a text file too, or it would cost its tokens in spite of
  // the limit.
  ASSERT_EQ(user.text_files.size(), 1u);
  EXPECT_EQ(user.text_files[0].content, "hello");
  ASSERT_EQ(user.images.size(), 1u);
  EXPECT_EQ(user.images[0].mime_type, "image/png");
  EXPECT_EQ(qm::test::read_file(copy), csv);
}

}  // namespace
}  // namespace qm::chat_test
