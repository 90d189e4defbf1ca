// New attachments of a user message: stored once per content under the attachments folder,
// linked with the default order (reading back as made) and announced; a failed store leaves neither a row nor a file; and the size
// limit of a message's attachments.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "src/chat/prepare/attachment_storage.h"
#include "src/chat/prepare/inputs.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

std::string test_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct AttachmentStorage : ChatFixture {
  fs::path dir;
  std::string message_id;
  void SetUp() override {
    ChatFixture::SetUp();
    dir = folder / "attachments";
    db::CreateMessageRequest req;
    req.conversation_id = conversation;
    req.sender_type = "user";
    req.content = "see attached";
    message_id = db::insert_message(db(), req).id;
  }
  std::size_t files_on_disk() {
    std::size_t n = 0;
    std::error_code ec;
    if (fs::exists(dir / "files", ec))
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "files")) ++n;
    return n;
  }
};

TEST_F(AttachmentStorage, FilesAndImagesAreStoredByContentLinkedInOrderAndAnnounced) {
  const chat::AttachmentTarget target{dir, conversation, message_id};
  const std::vector<chat::FileInput> files = {
      {"notes.TXT", "hello", "text/plain", std::nullopt},
      {"copy.txt", "hello", "text/plain", std::nullopt},                     // same bytes: one stored file
      {"../../escape.sh/..", "x", "text/plain", std::nullopt},              // odd name: a safe extension
      {"report.pdf", "extracted text", "application/pdf", std::string("%PDF-1.4 bytes")},  // bytes win
  };
  auto paths = chat::process_file_attachments(db(), app, files, target);
  ASSERT_EQ(paths.size(), 4u);
  for (const auto& p : paths) ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*paths[0], *paths[1]);
  EXPECT_TRUE(paths[0]->starts_with("files/") && paths[0]->ends_with(".TXT")) << "the name's extension, case kept";
  EXPECT_EQ(paths[0]->size(), 6u + 64u + 4u);
  EXPECT_TRUE(paths[2]->ends_with(".txt")) << *paths[2];
  EXPECT_TRUE(paths[3]->ends_with(".pdf"));
  EXPECT_EQ(test_read(dir / *paths[3]), "%PDF-1.4 bytes");
  EXPECT_EQ(files_on_disk(), 3u);

  const std::string png = "\x89PNG\r\n\x1a\nfake";
  const auto b64 = crypto::base64_encode(std::string_view(png));
  // Prepared images carry plain base64 and their detected type.
  auto images = chat::process_image_attachments(
      db(), app, {{"shot.png", b64, "image/png"}, {"bad.png", "%%%", "image/png"}}, target);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].name, "shot.png");
  EXPECT_TRUE(images[0].stored_path.ends_with(".png"));
  EXPECT_EQ(test_read(dir / images[0].stored_path), png);

  // Every link has the default order: they read back as they were made, the files before the
  // image.
  EXPECT_EQ(db().query_scalar<std::int64_t>(
                "SELECT COUNT(*) FROM message_attachments WHERE message_id = ? AND display_order = 0", message_id),
            5);
  std::vector<std::string> names;
  for (const auto& a : db::load_message_attachments(db(), message_id)) names.push_back(a.file.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"notes.TXT", "copy.txt", "../../escape.sh/..", "report.pdf", "shot.png"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 5);
  EXPECT_EQ(events->named("attachment-update").size(), 5u);
  auto first = nlohmann::json::parse(events->named("attachment-update")[0].second);
  EXPECT_EQ(first["message_id"], message_id);
  EXPECT_EQ(first["conversation_id"], conversation);
}

TEST_F(AttachmentStorage, AFailedLinkKeepsTheRowAndTheFileButSendsNoEvent) {
  // The link cannot be written for a message that does not exist.
  const chat::AttachmentTarget target{dir, conversation, "no-such-message"};
  auto paths = chat::process_file_attachments(db(), app, {{"a.txt", "unique content", "text/plain", std::nullopt}},
                                              target);
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_TRUE(paths[0]) << "a recorded file keeps its storage path";
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(files_on_disk(), 1u);
  EXPECT_TRUE(events->named("attachment-update").empty());
}

TEST(AttachmentLimit, TheLimitIsTwoHundredMebibytesInclusive) {
  EXPECT_FALSE(chat::check_attachment_size(209'715'200));
  const std::string tail =
      " MB). Remove some attachments, or put large files in the working directory and ask the assistant to read them "
      "with its tools.";
  EXPECT_EQ(chat::check_attachment_size(209'715'201), "Attachments are too large to send (200 MB, limit 200" + tail);
  EXPECT_EQ(chat::check_attachment_size(300ull * 1024 * 1024), "Attachments are too large to send (300 MB, limit 200" + tail);
  // Every counted text field adds up: image data, file text and file data.
  std::vector<chat::ImageAttachmentInput> images = {{"a.png", std::string(100, 'a'), "image/png"}};
  std::vector<chat::FileAttachmentInput> files = {{"b", std::string(10, 'b'), std::string(1, 'c'), "text/plain"}};
  EXPECT_EQ(chat::attachment_bytes(images, files), 111u);
}

}  // namespace
}  // namespace qm::chat_test
