// The document text commands through the command router: the text of each office format and of
// a PDF, and every failure of their table with its exact text.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "agent-core/documents/office/office.h"
#include "agent-core/documents/pdf/pdf.h"
#include "platform/crypto/base64.h"
#include "src/router/router.h"
#include "src/services/storage.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
namespace office = documents::office;
using namespace agent::read::test;

// Starts out as not ok, so an answer nobody filled in counts as a failure.
struct Answer {
  bool ok = false;
  std::string text;  // the answered text, or the error text
};

// Sends one command through the router and turns its callback into a blocking call. The router may
// answer on another thread, so the result comes back through a future.
Answer call(const std::string& name, const nlohmann::json& args) {
  AppHandle app;
  ipc::Request r;
  r.command = name;
  r.body = args.dump();
  // Shared because a promise cannot be copied, while a stored callback may have to be. It also
  // keeps the promise alive for an answer that arrives after the wait below has given up.
  auto promise = std::make_shared<std::promise<ipc::Response>>();
  auto answer = promise->get_future();
  router::route_command(app, std::move(r), [promise](ipc::Response x) { promise->set_value(std::move(x)); });
  // A command that never answers fails its test with a readable text instead of hanging the whole
  // run.
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "<no answer>"};
  auto resp = answer.get();
  auto value = nlohmann::json::parse(resp.json);
  // A JSON string is unwrapped so tests can compare plain text; any other value is compared in its
  // JSON form.
  return {resp.ok, value.is_string() ? value.get<std::string>() : value.dump()};
}

std::string b64(std::string_view bytes) { return crypto::base64_encode(bytes); }
// Call this just with text that cannot be decoded, since a successful result has no error to take.
// Expected messages built with it follow the decoder's own wording.
std::string decode_error(std::string_view text) { return crypto::base64_decode(text).error(); }

const std::string kDocxBody = "<w:p><w:r><w:t>Quarterly figures</w:t></w:r></w:p>";
// A1 is of type "s", so its value 0 is an index into the shared strings, which resolves to "Item"
// in the test below. B1 holds a formula along with its stored result 2, which lets a test tell
// whether the formula or the value was answered.
const std::string kCells = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>1+1</f><v>2</v></c></row>)";

struct DocumentCommands : ::testing::Test {
  // The folder must come before the guard that points the data directory at it. Both are in place
  // before a test body asks for the attachments folder, so nothing touches the user's real data.
  qm::test::TempFolder home{"docs"};
  qm::test::EnvGuard data_home{"XDG_DATA_HOME", home.str()};
  fs::path attachments() const { return *services::get_attachments_dir(); }
};

TEST_F(DocumentCommands, EachFormatAnswersItsReadersText) {
  const std::string docx = docx_of(kDocxBody);
  const std::string pptx = pptx_of({"Slide title\nPoint"});
  const std::string xlsx = xlsx_of(kCells, {"Item"});
  const std::string pdf = pdf_of({"Hello PDF"});
  const std::string docx_text = office::extract_docx_text(docx).value();
  // The expected text comes from the same reader the command uses, so equality alone would also
  // hold if both lost the content. This pins down that the text is really there.
  ASSERT_NE(docx_text.find("Quarterly figures"), std::string::npos);

  // The name's extension, in any case, chooses the reader; the content is not sniffed.
  auto a = call("extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "Report.DOCX"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, docx_text);
  a = call("extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "macro.docm"}});
  EXPECT_EQ(a.text, docx_text);
  a = call("extract_office_text_from_base64", {{"base64", b64(xlsx)}, {"fileName", "book.xlsm"}});
  EXPECT_EQ(a.text, office::extract_xlsx_text(xlsx, std::nullopt, std::nullopt, false).value())
      << "no sheet, no range, no formulas";
  EXPECT_EQ(a.text.find("1+1"), std::string::npos);

  // A stored presentation is read by its storage path's extension.
  qm::test::write_file(attachments() / "files" / "deck.pptx", pptx);
  a = call("extract_office_text_from_storage", {{"storagePath", "files/deck.pptx"}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, office::extract_pptx_text(pptx).value());
  EXPECT_NE(a.text.find("Slide title"), std::string::npos);

  a = call("extract_pdf_text_from_base64", {{"base64", b64(pdf)}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, documents::pdf::extract_pdf_text(pdf).value());
  EXPECT_NE(a.text.find("Hello PDF"), std::string::npos);
  // This command takes an ordinary file path, unlike the storage command above, whose path is
  // relative to the attachments folder.
  const auto picked = home.write("picked.pdf", pdf);
  a = call("extract_pdf_text_from_path", {{"path", picked.string()}});
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_NE(a.text.find("Hello PDF"), std::string::npos);
}

TEST_F(DocumentCommands, EveryFailureAnswersItsText) {
  const std::string docx = docx_of(kDocxBody);
  // Begins with the signature of a ZIP archive but holds nothing valid after it, so the failure
  // has to come from opening the archive and not from a check of the first bytes.
  const std::string broken = "PK\x03\x04 this is no archive";
  const std::string not_pdf = "%PDF-1.4\nnothing of a document";
  const std::string missing = (home.path() / "no" / "such.pdf").string();
  qm::test::write_file(attachments() / "files" / "old.doc", "legacy");
  qm::test::write_file(attachments() / "files" / "bad.xlsx", broken);
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string want;
  };
  // Many rows build the expected text by calling the reader or storage function directly, so they
  // check that the command passes the error on, with or without its prefix. The data: row shows
  // that such a prefix is not stripped but refused as bad base64. The extension is lowercased for
  // the message, "Sheet.XLS" giving "xls", and a name without one leaves a bare dot. The last two
  // rows expect the Linux error numbers 2 and 21.
  const std::vector<Case> cases = {
      {"extract_office_text_from_base64", {{"base64", "@@@"}, {"fileName", "a.docx"}},
       "Failed to decode document data: " + decode_error("@@@")},
      {"extract_office_text_from_base64", {{"base64", "data:application/zip;base64," + b64(docx)}, {"fileName", "a.docx"}},
       "Failed to decode document data: " + decode_error("data:application/zip;base64," + b64(docx))},
      {"extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "notes.doc"}},
       "Legacy binary Office format \".doc\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
       "LibreOffice) and read again."},
      {"extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "Sheet.XLS"}},
       office::legacy_office_message("xls")},
      {"extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "data.csv"}},
       "Unsupported office extension \".csv\" for text extraction."},
      {"extract_office_text_from_base64", {{"base64", b64(docx)}, {"fileName", "noextension"}},
       "Unsupported office extension \".\" for text extraction."},
      {"extract_office_text_from_base64", {{"base64", b64(broken)}, {"fileName", "x.pptx"}},
       office::extract_pptx_text(broken).error().message},
      {"extract_office_text_from_storage", {{"storagePath", "files/old.doc"}}, office::legacy_office_message("doc")},
      {"extract_office_text_from_storage", {{"storagePath", "files/bad.xlsx"}},
       office::extract_xlsx_text(broken, std::nullopt, std::nullopt, false).error().message},
      {"extract_office_text_from_storage", {{"storagePath", "files/none.docx"}},
       services::read_storage_bytes("files/none.docx").error()},
      {"extract_office_text_from_storage", {{"storagePath", "../../etc/passwd.docx"}},
       services::read_storage_bytes("../../etc/passwd.docx").error()},
      {"extract_pdf_text_from_base64", {{"base64", "%%"}}, "Failed to decode PDF data: " + decode_error("%%")},
      {"extract_pdf_text_from_base64", {{"base64", b64(not_pdf)}},
       "Failed to extract PDF text: " + documents::pdf::extract_pdf_text(not_pdf).error()},
      {"extract_pdf_text_from_path", {{"path", missing}},
       "Failed to read PDF " + missing + ": No such file or directory (os error 2)"},
      {"extract_pdf_text_from_path", {{"path", home.str()}},
       "Failed to read PDF " + home.str() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.text, c.want) << c.command << " " << c.args.dump();
  }
  // The stored read's own error has no prefix and names no file outside the folder.
  EXPECT_EQ(services::read_storage_bytes("files/none.docx").error().find("Failed"), std::string::npos);
  // The file can be read but not parsed, so the path command must answer with the "extract"
  // prefix, as the base64 command does, and not with "Failed to read PDF".
  const auto damaged = home.write("bad.pdf", not_pdf);
  auto a = call("extract_pdf_text_from_path", {{"path", damaged.string()}});
  EXPECT_EQ(a.text, "Failed to extract PDF text: " + documents::pdf::extract_pdf_text(not_pdf).error());
}

}  // namespace
}  // namespace qm
