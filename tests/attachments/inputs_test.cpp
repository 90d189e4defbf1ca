// The model inputs of attachments: images decoded and fitted (the detected format wins), files
// with their bytes, and a regenerated turn's inputs read back from storage.

#include <gtest/gtest.h>

#include "agent-core/documents/images/codec.h"
#include "agent-core/documents/pdf/pdf.h"
#include "platform/crypto/base64.h"
#include "src/chat/prepare/attachment_processing.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "tests/chat_commands/fixture.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/log_capture.h"

namespace qm::chat_test {
namespace {

namespace img = documents::images;
using namespace agent::read::test;

std::string jpeg_of(std::uint32_t w, std::uint32_t h) { return *img::encode_jpeg(gradient(w, h, 3), 85); }
std::string b64(std::string_view bytes) { return crypto::base64_encode(bytes); }

TEST(ImageInputs, DecodedFittedAndTypedByTheirBytes) {
  qm::test::LogCapture logs;
  const std::string jpeg = jpeg_of(40, 30);
  const std::string small_png = png_of(32, 32);
  const std::string wide_png = png_of(3000, 40);  // longer side over 2000: re-encoded
  auto got = chat::prepare_image_inputs(std::vector<chat::ImageAttachmentInput>{
      {"liar.png", "data:image/png;base64," + b64(jpeg), "image/png"},
      {"plain.png", b64(small_png), "image/gif"},
      {"wide.png", b64(wide_png), "image/png"},
      {"urlenc.png", "data:image/png,%89PNG", "image/png"},
      {"caps.png", "Data:image/png;base64," + b64(small_png), "image/png"},
      {"junk.png", b64("not an image at all"), "image/png"},
  });
  ASSERT_EQ(got.size(), 3u) << logs.text();
  EXPECT_EQ(got[0].name, "liar.png");
  EXPECT_EQ(got[0].mime_type, "image/jpeg") << "the detected format wins over both declarations";
  EXPECT_EQ(got[0].base64, b64(jpeg)) << "a fitting image keeps the sender's base64";
  EXPECT_EQ(got[1].mime_type, "image/png");
  EXPECT_EQ(got[1].base64, b64(small_png));
  auto fitted = crypto::base64_decode(got[2].base64);
  ASSERT_TRUE(fitted);
  auto info = img::decode(std::string_view(reinterpret_cast<const char*>(fitted->data()), fitted->size()));
  ASSERT_TRUE(info);
  EXPECT_LE(std::max(info->width, info->height), 2000u);

  const auto lines = logs.take();
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.message);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0], "🖼️  [attachment] Processing 6 image attachments");
  auto has = [&](const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
  };
  EXPECT_TRUE(has("   - Parsed image: liar.png - image/jpeg (" + std::to_string(b64(jpeg).size()) + " chars)"));
  EXPECT_TRUE(has("🖼️  [attachment] Fitted wide.png to 2000x"));
  EXPECT_TRUE(has("🖼️  [attachment] Malformed data URL for urlenc.png, skipping"));
  EXPECT_TRUE(has("🖼️  [attachment] Invalid base64 for caps.png: ")) << "only \"data:\" in lower case is a data URL";
  EXPECT_TRUE(has("🖼️  [attachment] Dropping image junk.png: "));
  EXPECT_FALSE(has("🖼️  [attachment] Fitted liar.png"));
}

TEST(ImageInputs, FitBySize) {
  qm::test::LogCapture logs;
  const std::string png = png_of(64, 64);
  // Passed through unchanged: the encoded text given is returned as it is.
  auto same = chat::fit_image_attachment("a.png", png, std::string_view("ORIGINAL"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->base64, "ORIGINAL");
  same = chat::fit_image_attachment("a.png", png, std::nullopt);
  EXPECT_EQ(same->base64, b64(png));
  // A tiny image (under 512 pixels) is enlarged and says so.
  const std::string tiny = png_of(10, 10);
  auto grown = chat::fit_image_attachment("tiny.png", tiny, std::nullopt);
  ASSERT_TRUE(grown);
  EXPECT_NE(grown->base64, b64(tiny));
  EXPECT_NE(logs.text().find("🖼️  [attachment] Fitted tiny.png to "), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find(" (" + std::to_string(tiny.size()) + " -> "), std::string::npos);
  EXPECT_FALSE(chat::fit_image_attachment("x.png", "", std::nullopt));
}

// A 12000 by 12000 greyscale scan (144 MB of pixels, one byte each) is fitted like any other
// image, not dropped as if each pixel took four bytes.
TEST(ImageInputs, LargeGreyscaleScanIsFittedNotDropped) {
  qm::test::LogCapture logs;
  auto got = chat::prepare_image_inputs(
      std::vector<chat::ImageAttachmentInput>{{"scan.png", b64(grey_scan(12000)), "image/png"}});
  ASSERT_EQ(got.size(), 1u) << logs.text();
  EXPECT_EQ(got[0].mime_type, "image/jpeg");
  auto fitted = crypto::base64_decode(got[0].base64);
  ASSERT_TRUE(fitted);
  auto info = img::read_dimensions(std::string_view(reinterpret_cast<const char*>(fitted->data()), fitted->size()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 2000u);
  EXPECT_EQ(info->height, 2000u);
  EXPECT_NE(logs.text().find("🖼️  [attachment] Fitted scan.png to 2000x2000"), std::string::npos) << logs.text();
  EXPECT_EQ(logs.text().find("Dropping image scan.png"), std::string::npos) << logs.text();
}

TEST(FileInputs, BytesDecodedAndTextKept) {
  qm::test::LogCapture logs;
  EXPECT_TRUE(chat::prepare_file_inputs(std::nullopt).empty());
  EXPECT_TRUE(chat::prepare_file_inputs(std::vector<chat::FileAttachmentInput>{}).empty());
  EXPECT_EQ(logs.text(), "") << "an empty list logs nothing";
  auto got = chat::prepare_file_inputs(std::vector<chat::FileAttachmentInput>{
      {"doc.pdf", "extracted text", b64("%PDF-bytes"), "application/pdf"},
      {"notes.txt", "héllo", std::nullopt, "text/plain"},
      {"bad.bin", "", std::string("***"), "application/octet-stream"},
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "extracted text");
  EXPECT_EQ(got[0].binary, "%PDF-bytes");
  EXPECT_FALSE(got[1].binary);
  const std::string text = logs.text();
  EXPECT_NE(text.find("📄 [attachment] Processing 3 file attachments\n"), std::string::npos) << text;
  EXPECT_NE(text.find("   - File: doc.pdf (10 bytes/chars, application/pdf, binary=true)\n"), std::string::npos);
  EXPECT_NE(text.find("   - File: notes.txt (6 bytes/chars, text/plain, binary=false)\n"), std::string::npos);
  EXPECT_NE(text.find("📄 [attachment] Invalid base64 for bad.bin: "), std::string::npos);
}

TEST_F(ChatFixture, ARegeneratedTurnReadsEachKindBackAndLeavesOutWhatIsGone) {
  qm::test::LogCapture logs;
  const fs::path dir = folder / "attachments";
  const std::string pdf = pdf_of({"Stored PDF text"});
  const std::string docx = docx_of("<w:p><w:r><w:t>Doc</w:t></w:r></w:p>");
  const std::string big_png = png_of(2400, 1200);
  qm::test::write_file(dir / "files/p.png", big_png);
  qm::test::write_file(dir / "files/d.pdf", pdf);
  qm::test::write_file(dir / "files/w.docx", docx);
  qm::test::write_file(dir / "files/t.md", "# notes");
  qm::test::write_file(dir / "files/legacy.doc", std::string("\xd0\xcf\x11\xe0\xff", 5));
  db::CreateMessageRequest r;
  r.conversation_id = conversation;
  r.sender_type = "user";
  r.content = "again";
  auto m = db::insert_message(db(), r);
  int n = 0;
  auto attach = [&](const std::string& name, const std::string& mime, const std::string& path) {
    auto f = db::insert_file(db(), name, mime, path, std::string(64, 'b'), 1);
    db::link_message_attachment(db(), m.id, f.id, n++);
  };
  attach("photo.png", "image/png", "files/p.png");
  attach("paper.pdf", "application/octet-stream", "files/d.PDF");  // by extension, any case
  attach("paper2.pdf", "application/pdf", "files/d.pdf");
  attach("memo.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "files/w.docx");
  attach("notes.md", "text/markdown", "files/t.md");
  attach("removed.txt", "text/plain", "files/removed.txt");
  attach("old.doc", "application/msword", "files/legacy.doc");

  auto got = chat::load_stored_attachment_inputs(db(), dir, m.id);
  ASSERT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.images[0].name, "photo.png");
  auto fitted = crypto::base64_decode(got.images[0].base64);
  auto info = img::decode(std::string_view(reinterpret_cast<const char*>(fitted->data()), fitted->size()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 2000u) << "stored images are fitted too";
  EXPECT_EQ(got.image_refs[0].stored_path, "files/p.png");

  // "files/d.PDF" does not exist on a case-sensitive disk: left out with the warning.
  ASSERT_EQ(got.files.size(), 3u);
  EXPECT_EQ(got.files[0].name, "paper2.pdf");
  EXPECT_NE(got.files[0].text.find("Stored PDF text"), std::string::npos) << "a stored PDF comes with its text";
  EXPECT_EQ(got.files[0].binary, pdf);
  EXPECT_EQ(got.files[1].name, "memo.docx");
  EXPECT_EQ(got.files[1].text, "");
  EXPECT_EQ(got.files[1].binary, docx);
  EXPECT_EQ(got.files[2].text, "# notes");
  EXPECT_FALSE(got.files[2].binary);
  EXPECT_EQ(got.file_storage_paths,
            (std::vector<std::optional<std::string>>{"files/d.pdf", "files/w.docx", "files/t.md"}));
  const std::string text = logs.text();
  for (const char* name : {"paper.pdf", "removed.txt", "old.doc"})
    EXPECT_NE(text.find(std::string("📎 [attachment] ") + name + " is not available locally ("), std::string::npos)
        << name << "\n" << text;
  EXPECT_NE(text.find("📎 [attachment] Reusing 1 image(s) and 3 file(s) from storage for " + m.id), std::string::npos);
}

}  // namespace
}  // namespace qm::chat_test
