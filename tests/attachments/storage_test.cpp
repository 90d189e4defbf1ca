// Storing a message's new attachments: the extension rules, one stored file per content with a
// row, link and event per attachment, the mended reuse of a stored file that is not really
// there, and what each failed step leaves behind.

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/blake3.h"
#include "src/chat/prepare/attachment_storage.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "src/services/attachment_blobs.h"
#include "tests/chat_commands/fixture.h"
#include "tests/read_tool/fixtures.h"
#include "tests/support/log_capture.h"

namespace qm::chat_test {
namespace {

using agent::read::test::png_of;

TEST(StoredExtension, FilesByMimeTypeAndName) {
  struct Case {
    std::string name, mime;
    bool has_bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"r.pdf", "application/pdf", false, "txt"}, {"r.pdf", "APPLICATION/PDF", true, "pdf"},
      {"r.txt", "application/pdf", true, "pdf"},  {"r.pdf", "application/pdf; x=1", true, "pdf"},
      {"README", "text/plain", false, "txt"},     {"data.JSON", "application/json", false, "JSON"},
      {"report.CSV", "text/csv", false, "CSV"},   {".env", "text/plain", false, "txt"},
      {"a.tar.gz", "application/gzip", true, "gz"}, {"dir/x.md", "text/markdown", false, "md"},
      {"ends.", "text/plain", false, "txt"},      {"bad.\xff", "text/plain", false, "txt"},
      {"ctl.a\tb", "text/plain", false, "txt"},  {"x/..", "text/plain", false, "txt"},
  };
  for (const auto& c : cases) {
    chat::FileInput f{c.name, "x", c.mime, c.has_bytes ? std::optional<std::string>("x") : std::nullopt};
    // "application/pdf; x=1" is not the PDF type: its name decides.
    EXPECT_EQ(chat::stored_file_extension(f), c.want) << c.name << " " << c.mime;
  }
}

TEST(StoredExtension, BlobPaths) {
  const std::string h(64, 'c');
  EXPECT_EQ(services::blob_relative_path(h, "png"), "files/" + h + ".png");
  EXPECT_EQ(services::blob_relative_path(h, ".png"), "files/" + h + ".png");
  EXPECT_EQ(services::blob_relative_path(h, "..png"), "files/" + h + "..png");
}

struct Storage : ChatFixture {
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
  chat::AttachmentTarget target() const { return {dir, conversation, message_id}; }
  std::vector<std::string> stored_files() {
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::exists(dir / "files", ec))
      for (const auto& e : fs::directory_iterator(dir / "files")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string hash_of(std::string_view bytes) { return crypto::blake3_hex(bytes); }
};

TEST_F(Storage, IdenticalFilesGiveOneStoredFileTwoRowsAndTwoEvents) {
  qm::test::LogCapture logs;
  auto paths = chat::process_file_attachments(
      db(), app, {{"one.txt", "same bytes", "text/plain", std::nullopt}, {"two.md", "same bytes", "text/markdown", std::nullopt}},
      target());
  const std::string hash = hash_of("same bytes");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], "files/" + hash + ".txt");
  EXPECT_EQ(paths[1], paths[0]) << "the second row points at the first file";
  EXPECT_EQ(stored_files(), std::vector<std::string>{hash + ".txt"});
  EXPECT_EQ(qm::test::read_file(dir / *paths[0]), "same bytes");
  auto rows = db().query("SELECT file_name, mime_type, storage_path, content_hash, file_size FROM files ORDER BY file_name");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].get<std::string>(0), "two.md");
  EXPECT_EQ(rows[1].get<std::string>(1), "text/markdown");
  EXPECT_EQ(rows[1].get<std::string>(2), *paths[0]);
  EXPECT_EQ(rows[1].get<std::string>(3), hash);
  EXPECT_EQ(rows[1].get<std::int64_t>(4), 10);
  EXPECT_EQ(db::load_message_attachments(db(), message_id).size(), 2u);
  auto updates = events->named("attachment-update");
  ASSERT_EQ(updates.size(), 2u);
  const auto ids = db().query("SELECT id FROM files ORDER BY created_at, id");
  for (std::size_t i = 0; i < 2; ++i) {
    auto payload = nlohmann::json::parse(updates[i].second);
    EXPECT_EQ(payload, (nlohmann::json{{"message_id", message_id}, {"conversation_id", conversation},
                                       {"attachment_id", payload["attachment_id"]}}));
  }
  const std::string text = logs.text();
  EXPECT_NE(text.find("♻️ [dedup] Reusing existing file content for two.md (hash: " + hash.substr(0, 16) + "...)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("📎 [attachment] Saved file attachment: one.txt -> "), std::string::npos);
  EXPECT_NE(text.find("📎 [attachment] Saved file attachment (dedup): two.md -> "), std::string::npos);
}

TEST_F(Storage, ImagesAreStoredUnderTheirTypesExtension) {
  qm::test::LogCapture logs;
  const std::string png = png_of(24, 24);
  const std::string b64 = crypto::base64_encode(std::string_view(png));
  auto refs = chat::process_image_attachments(
      db(), app,
      {{"a.png", b64, "image/png"}, {"b.jpg", crypto::base64_encode(std::string_view("jpeg bytes")), "image/jpeg"},
       {"c.webp", crypto::base64_encode(std::string_view("webp bytes")), "image/webp"},
       {"dup.png", b64, "image/png"}, {"bad.png", "not base64!", "image/png"}},
      target());
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0].stored_path, "files/" + hash_of(png) + ".png");
  EXPECT_EQ(refs[1].stored_path, "files/" + hash_of("jpeg bytes") + ".jpg");
  EXPECT_EQ(refs[2].stored_path, "files/" + hash_of("webp bytes") + ".webp");
  EXPECT_EQ(refs[3].name, "dup.png");
  EXPECT_EQ(refs[3].stored_path, refs[0].stored_path);
  EXPECT_EQ(stored_files().size(), 3u);
  EXPECT_EQ(events->named("attachment-update").size(), 4u);
  const std::string text = logs.text();
  EXPECT_NE(text.find("Failed to decode image bad.png: "), std::string::npos) << text;
  EXPECT_NE(text.find("♻️ [dedup] Reusing existing image content for dup.png (hash: "), std::string::npos);
  EXPECT_NE(text.find("🖼️ [attachment] Saved image attachment (dedup): dup.png -> "), std::string::npos);
  EXPECT_NE(text.find("🖼️ [attachment] Saved image attachment: a.png -> "), std::string::npos);
}

TEST_F(Storage, AFoundRowWhoseFileIsNotReallyThereGetsTheBytesWrittenAgain) {
  const std::string bytes = "precious user bytes";
  const std::string hash = hash_of(bytes);
  const std::string own = "files/" + hash + ".txt";
  qm::test::TempFolder elsewhere{"outside"};
  elsewhere.write("x.txt", bytes);
  struct Case {
    std::string what;
    std::string found_path;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"the file is missing", "files/" + hash + ".old", [] {}},
      {"the path leaves the folder", "../" + std::string(64, 'e') + ".txt", [] {}},
      {"an absolute path elsewhere", (elsewhere.path() / "x.txt").string(), [] {}},
      {"the file has another size", "files/short.txt", [&] { qm::test::write_file(dir / "files/short.txt", "cut"); }},
      {"the path is a folder", "files/folder.txt", [&] { fs::create_directories(dir / "files/folder.txt"); }},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM message_attachments");
    db().execute("DELETE FROM files");
    fs::remove_all(dir);
    c.prepare();
    db::insert_file(db(), "earlier.txt", "text/plain", c.found_path, hash, static_cast<std::int64_t>(bytes.size()));
    auto paths = chat::process_file_attachments(db(), app, {{"new.txt", bytes, "text/plain", std::nullopt}}, target());
    ASSERT_EQ(paths.size(), 1u) << c.what;
    EXPECT_EQ(paths[0], own) << c.what;
    EXPECT_EQ(qm::test::read_file(dir / own), bytes) << c.what;
  }
  // A found file that is there with the right size is reused, nothing written.
  db().execute("DELETE FROM files");
  fs::remove_all(dir);
  qm::test::write_file(dir / "files/kept.bin", bytes);
  db::insert_file(db(), "earlier.bin", "text/plain", "files/kept.bin", hash, 19);
  auto paths = chat::process_file_attachments(db(), app, {{"new.txt", bytes, "text/plain", std::nullopt}}, target());
  EXPECT_EQ(paths[0], "files/kept.bin");
  EXPECT_EQ(stored_files(), std::vector<std::string>{"kept.bin"});
}

TEST_F(Storage, GeneratedImagesMendAMissingFileToo) {
  // The chat turn's generated images share the store: a row naming a vanished file is not trusted.
  const std::string png = png_of(8, 8);
  const std::string hash = hash_of(png);
  db::insert_file(db(), "old.png", "image/png", "files/gone.png", hash, static_cast<std::int64_t>(png.size()));
  auto stored = services::store_blob_once(dir, png, hash, "png", std::string("files/gone.png"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->written);
  EXPECT_EQ(qm::test::read_file(dir / stored->storage_path), png);
  auto again = services::store_blob_once(dir, png, hash, "png", stored->storage_path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->written);
}

TEST_F(Storage, EachFailedStepLeavesWhatItShould) {
  qm::test::LogCapture logs;
  // Not saved: the files folder cannot be made (a plain file stands in its place).
  qm::test::write_file(dir / "files", "in the way");
  auto paths = chat::process_file_attachments(
      db(), app, {{"w.txt", "write fails", "text/plain", std::nullopt}, {"w2.txt", "also", "text/plain", std::nullopt}},
      target());
  EXPECT_EQ(paths, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_NE(logs.text().find("Failed to save file w.txt: "), std::string::npos) << logs.text();
  auto images = chat::process_image_attachments(
      db(), app, {{"i.png", crypto::base64_encode(std::string_view("img")), "image/png"}}, target());
  EXPECT_TRUE(images.empty());
  EXPECT_NE(logs.text().find("Failed to save image i.png: "), std::string::npos);
  fs::remove(dir / "files");

  // Not recorded: the insert fails; the new file is removed again, a shared one stays.
  auto kept = chat::process_file_attachments(db(), app, {{"shared.txt", "shared", "text/plain", std::nullopt}}, target());
  ASSERT_TRUE(kept[0]);
  db().execute("CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'files refused'); END");
  paths = chat::process_file_attachments(
      db(), app, {{"new.txt", "fresh", "text/plain", std::nullopt}, {"again.txt", "shared", "text/plain", std::nullopt}},
      target());
  EXPECT_EQ(paths, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(stored_files(), std::vector<std::string>{kept[0]->substr(6)});
  EXPECT_NE(logs.text().find("Failed to create file record for new.txt: "), std::string::npos) << logs.text();
  images = chat::process_image_attachments(
      db(), app, {{"i.png", crypto::base64_encode(std::string_view("img")), "image/png"}}, target());
  EXPECT_TRUE(images.empty());
  EXPECT_NE(logs.text().find("Failed to create file record for image i.png: "), std::string::npos);
  EXPECT_EQ(stored_files().size(), 1u);
  db().execute("DROP TRIGGER no_files");

  // Recorded but not linked: the row and the file stay, no event; a file keeps its path, an
  // image gets no pair.
  const std::size_t events_before = events->named("attachment-update").size();
  db().execute(
      "CREATE TRIGGER no_links BEFORE INSERT ON message_attachments BEGIN SELECT RAISE(ABORT, 'links refused'); END");
  paths = chat::process_file_attachments(db(), app, {{"l.txt", "linkless", "text/plain", std::nullopt}}, target());
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], "files/" + hash_of("linkless") + ".txt");
  images = chat::process_image_attachments(
      db(), app, {{"l.png", crypto::base64_encode(std::string_view("pic")), "image/png"}}, target());
  EXPECT_TRUE(images.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE file_name IN ('l.txt', 'l.png')"), 2);
  EXPECT_EQ(stored_files().size(), 3u);
  EXPECT_EQ(events->named("attachment-update").size(), events_before);
  EXPECT_NE(logs.text().find("Failed to link file to message: "), std::string::npos);
  EXPECT_NE(logs.text().find("Failed to link image to message: "), std::string::npos);
}

TEST_F(Storage, EmptyListsDoNothing) {
  qm::test::LogCapture logs;
  EXPECT_TRUE(chat::process_file_attachments(db(), app, {}, target()).empty());
  EXPECT_TRUE(chat::process_image_attachments(db(), app, {}, target()).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_TRUE(events->got.empty());
  EXPECT_EQ(logs.text(), "");
}

}  // namespace
}  // namespace qm::chat_test
