#include "src/services/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <optional>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::services {
namespace {

namespace fs = std::filesystem;
using qm::test::EnvGuard;
using qm::test::TempFolder;

class StorageTest : public ::testing::Test {
 protected:
  TempFolder home;
  EnvGuard home_env{"HOME", home.path().string()};
  EnvGuard data_env{"XDG_DATA_HOME", (home / "data").string()};
  fs::path app() const { return home / "data" / "app.quillmere.desktop"; }
  fs::path attachments() const { return app() / "attachments"; }
};

TEST_F(StorageTest, RootsFollowXdgDataHomeAndFallBackToHome) {
  EXPECT_EQ(*resolve_app_data_dir(), app());
  EXPECT_EQ(*resolve_app_local_data_dir(), app());
  EXPECT_EQ(*get_attachments_dir(), attachments());
  EXPECT_EQ(*get_tool_outputs_dir(), app() / "tool-outputs");
  EXPECT_EQ(*get_file_history_dir("c1"), app() / "file-history" / "c1");
  EXPECT_EQ(get_sandbox_scratch_dir("c1"), app() / "sandbox-scratch" / "c1");
  EXPECT_EQ(get_file_history_dir(""), app() / "file-history");
  // Conversation ids come from the interface: one that climbs out gives no folder at all.
  for (const char* bad : {"..", "../../.ssh", "c1/../../x", "/etc", "C:\\x"}) {
    EXPECT_FALSE(get_file_history_dir(bad).has_value()) << bad;
    EXPECT_FALSE(get_sandbox_scratch_dir(bad).has_value()) << bad;
  }
  {
    EnvGuard no_xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(*resolve_app_data_dir(), home / ".local/share/app.quillmere.desktop");
    EnvGuard no_cache("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(*resolve_app_cache_dir(), home / ".cache/app.quillmere.desktop");
  }
  EXPECT_FALSE(fs::exists(app())) << "path helpers must not create folders";
}

TEST_F(StorageTest, WithoutAHomeTheRootsFailAndScratchFallsBackToAPrivateTempFolder) {
  EnvGuard no_home("HOME", std::nullopt);
  EnvGuard no_xdg("XDG_DATA_HOME", std::nullopt);
  auto dir = get_attachments_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().starts_with("Failed to get app data dir: ")) << dir.error();
  EXPECT_FALSE(get_tool_outputs_dir().has_value());
  EXPECT_FALSE(get_file_history_dir("c1").has_value());
  auto write = write_attachment_text("files/a.txt", "x");
  ASSERT_FALSE(write.has_value());
  EXPECT_TRUE(write.error().starts_with("Failed to get app data dir: "));

  fs::path scratch = get_sandbox_scratch_dir("c1").value();
  EXPECT_EQ(scratch.filename(), "c1");
  fs::path parent = scratch.parent_path();
  EXPECT_TRUE(parent.filename().string().starts_with("quillmere-sandbox-scratch-"));
  EXPECT_EQ(parent.parent_path(), fs::temp_directory_path());
  struct stat st{};
  ASSERT_EQ(::stat(parent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the fallback must be private to the user";
  EXPECT_EQ(get_sandbox_scratch_dir("c2")->parent_path(), parent) << "one folder per process";
  EXPECT_FALSE(get_sandbox_scratch_dir("../c3").has_value());
  fs::remove(parent);
}

TEST_F(StorageTest, LocalDatabasePathSitsBesideTheMainFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/data.db", "/d/data.local.db"},
      {"/d/main", "/d/main.local.db"},
      {"/d/archive.old.db", "/d/archive.old.local.db"},
      {"/d/", "/d/data.local.db"},
  };
  for (const auto& [main, local] : cases) EXPECT_EQ(get_local_db_path(main), local) << main;
}

TEST_F(StorageTest, AttachmentFilesRoundTripAndStayInsideTheirFolder) {
  ASSERT_TRUE(init_attachment_dirs().has_value());
  ASSERT_TRUE(init_attachment_dirs().has_value()) << "a second run must succeed too";
  EXPECT_TRUE(fs::is_directory(attachments() / "fetch"));
  EXPECT_TRUE(fs::is_directory(attachments() / "files"));

  const std::vector<std::uint8_t> bytes = {0x00, 0xff, 0x10, 0x80};
  ASSERT_TRUE(write_attachment_bytes("files/a/b.bin", bytes).has_value());
  EXPECT_EQ(*read_storage_bytes("files/a/b.bin"), bytes);
  auto as_text = read_storage_text("files/a/b.bin");
  ASSERT_FALSE(as_text.has_value()) << "invalid UTF-8 must not read as text";
  EXPECT_NE(as_text.error().find("UTF-8"), std::string::npos);

  ASSERT_TRUE(write_attachment_text("fetch/p.html", "héllo, long content").has_value());
  ASSERT_TRUE(write_attachment_text("fetch/p.html", "short").has_value());
  EXPECT_EQ(*read_storage_text("fetch/p.html"), "short") << "a rewrite replaces the old content";

  ASSERT_TRUE(delete_attachment_file("fetch/p.html").has_value());
  EXPECT_FALSE(fs::exists(attachments() / "fetch/p.html"));
  EXPECT_TRUE(delete_attachment_file("fetch/p.html").has_value()) << "missing file is no error";
  auto missing = read_storage_bytes("fetch/p.html");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // Files outside the attachments folder are never reached.
  qm::test::write_file(app() / "secret.txt", "keep");
  const std::string absolute_inside_root = (app() / "secret.txt").string();
  for (const std::string& bad : {std::string("../secret.txt"), std::string("files/../../secret.txt"),
                                 std::string("/etc/passwd"), absolute_inside_root}) {
    EXPECT_FALSE(read_storage_bytes(bad).has_value()) << bad;
    EXPECT_FALSE(delete_attachment_file(bad).has_value()) << bad;
    EXPECT_FALSE(write_attachment_text(bad, "overwritten").has_value()) << bad;
  }
  EXPECT_EQ(qm::test::read_file(app() / "secret.txt"), "keep");
}

// Links planted in the attachments folder lead nowhere: reads, writes and deletes through them
// fail and touch nothing outside; a named pipe answers at once.
TEST_F(StorageTest, AttachmentFilesNeverGoThroughLinksOrPipes) {
  ASSERT_TRUE(init_attachment_dirs().has_value());
  const fs::path files = attachments() / "files";
  fs::create_directories(app() / "outside");
  qm::test::write_file(app() / "outside/secret.txt", "keep");
  fs::create_symlink(app() / "outside", files / "out-dir");
  fs::create_symlink(app() / "outside/secret.txt", files / "out-file");
  fs::create_symlink(app() / "outside/planted.txt", files / "dangling");
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  for (const char* path : {"files/out-dir/secret.txt", "files/out-file", "files/dangling", "files/fifo",
                           "files/out-dir/new/x.txt"}) {
    EXPECT_FALSE(read_storage_bytes(path).has_value()) << path;
    EXPECT_FALSE(write_attachment_text(path, "overwritten").has_value()) << path;
  }
  EXPECT_FALSE(delete_attachment_file("files/out-dir/secret.txt").has_value());
  ASSERT_TRUE(delete_attachment_file("files/out-file").has_value()) << "the link itself goes";
  EXPECT_FALSE(fs::exists(fs::symlink_status(files / "out-file")));
  EXPECT_EQ(qm::test::read_file(app() / "outside/secret.txt"), "keep");
  std::set<std::string> outside;
  for (const auto& e : fs::directory_iterator(app() / "outside")) outside.insert(e.path().filename().string());
  EXPECT_EQ(outside, (std::set<std::string>{"secret.txt"}));
  EXPECT_TRUE(fs::is_fifo(files / "fifo"));
}

TEST_F(StorageTest, WriteIntoAFileWherePartOfThePathIsAFileFailsWithTheSystemError) {
  ASSERT_TRUE(write_attachment_text("files/plain", "x").has_value());
  auto r = write_attachment_text("files/plain/inner.txt", "y");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(*read_storage_text("files/plain"), "x");
}

}  // namespace
}  // namespace qm::services
