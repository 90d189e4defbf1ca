// Attachments read back from storage for a regenerated turn: classification, the model inputs
// of each kind, and files that are gone, outside the folder or not text.

#include <gtest/gtest.h>

#include <fstream>

#include "agent-core/documents/images/codec.h"
#include "platform/crypto/base64.h"
#include "src/chat/prepare/attachment_processing.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

TEST(StoredAttachments, Classification) {
  using K = chat::StoredKind;
  // MIME type and path each decide some rows. "IMAGE/PNG" wins over the .bin extension, while a
  // generic application/octet-stream or application/zip leaves the choice to .PDF or .DOCX. The
  // capitals in these rows pin that case is ignored on both sides.
  const std::vector<std::tuple<std::string, std::string, K>> cases = {
      {"IMAGE/PNG", "a.bin", K::Image},      {"application/octet-stream", "x/y.PDF", K::Pdf},
      {"video/webm", "clip.webm", K::OfficeOrVideo}, {"application/zip", "doc.DOCX", K::OfficeOrVideo},
      {"text/plain", "notes", K::Other},     {"text/csv", "data.csv", K::Other},
  };
  for (const auto& [mime, path, kind] : cases) EXPECT_EQ(chat::classify_stored_attachment(mime, path), kind) << path;
}

using StoredSource = ChatFixture;

TEST_F(StoredSource, EachKindBecomesItsModelInputAndUnreadableFilesAreLeftOut) {
  const fs::path dir = folder / "attachments";
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the loader runs. Binary mode keeps them exact on platforms that translate line ends.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  write("t.txt", "plain text");
  write("d.pdf", "%PDF-1.4 bytes");
  // A real picture: stored images are fitted again when they are read back.
  documents::images::Image pixels;
  pixels.width = 32;
  pixels.height = 32;
  pixels.channels = 3;
  pixels.pixels.assign(32 * 32 * 3, 0x7f);
  const std::string png = *documents::images::encode_png(pixels);
  write("i.png", png);
  // The byte 0xff never occurs in UTF-8, so this file exists but cannot be read as text.
  write("bad.txt", std::string("\xff\xfe", 2));
  db::CreateMessageRequest r;
  r.conversation_id = conversation;
  r.sender_type = "user";
  r.content = "again";
  auto m = db::insert_message(db(), r);
  int n = 0;
  // The row is made apart from the file on disk, so a row can point at nothing. The 64-character
  // value differs between rows only in its last character, which stays a digit while n is below
  // 10. n is raised in the link call, after its use there, giving orders 0 to 5.
  auto attach = [&](const std::string& name, const std::string& mime, const std::string& path) {
    auto f = db::insert_file(db(), name, mime, path, std::string(63, 'a') + char('0' + n), 1);
    db::link_message_attachment(db(), m.id, f.id, n++);
  };
  attach("t.txt", "text/plain", "t.txt");
  attach("d.pdf", "application/pdf", "d.pdf");
  attach("i.png", "image/png", "i.png");
  attach("bad.txt", "text/plain", "bad.txt");
  attach("gone.txt", "text/plain", "gone.txt");
  // Joined to dir, this path climbs to the parent folder, so it must be refused for its location.
  attach("escape.txt", "text/plain", "../data.db");

  auto got = chat::load_stored_attachment_inputs(db(), dir, m.id);
  // Of six links, one is an image and three are unreadable, which leaves the text file and the
  // PDF. The later indexing relies on this check stopping the test.
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].text, "plain text");
  EXPECT_FALSE(got.files[0].binary);
  EXPECT_EQ(got.files[1].text, "");
  EXPECT_EQ(got.files[1].binary, "%PDF-1.4 bytes");
  // Paths run parallel to files, index by index; the image's path is reported in image_refs
  // instead.
  EXPECT_EQ(got.file_storage_paths, (std::vector<std::optional<std::string>>{"t.txt", "d.pdf"}));
  ASSERT_EQ(got.images.size(), 1u);
  EXPECT_EQ(got.images[0].base64, crypto::base64_encode(std::string_view(png))) << "a fitting image goes unchanged";
  EXPECT_EQ(got.images[0].mime_type, "image/png");
  ASSERT_EQ(got.image_refs.size(), 1u);
  EXPECT_EQ(got.image_refs[0].stored_path, "i.png");
}

}  // namespace
}  // namespace qm::chat_test
