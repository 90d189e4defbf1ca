/*
 * Checks where sync keeps its files and which iCloud container folder it accepts, using real
 * files, folders and links under a temporary home. The resolvers take no arguments and find the
 * home through the environment, so each test sets that up before its first call. The container is
 * looked up afresh on each call, which lets one test change the disk between calls and expect a
 * different answer.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "src/sync/paths.h"
#include "tests/sync_src/env.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

TEST(SyncPaths, ResolvesBesideTheDatabaseAndMakesTheStagingFolder) {
  TempHome env;
  auto paths = resolve_sync_paths();
  ASSERT_TRUE(paths.has_value()) << paths.error();
  const fs::path data = env.home / ".local/share/app.quillmere.desktop";
  EXPECT_EQ(paths->app_data_dir, data);
  EXPECT_EQ(paths->db_path, data / "data.db");
  EXPECT_EQ(paths->stage_dir, data / "sync-stage");
  EXPECT_TRUE(fs::is_directory(paths->stage_dir));
  EXPECT_EQ(settings_path(paths->app_data_dir), data / "sync-settings.json");
  EXPECT_EQ(key_state_path(paths->app_data_dir), data / "sync-ck-chain.bin");
}

TEST(SyncPaths, StagingFolderThatCannotBeMadeIsAnError) {
  TempHome env;
  // A file where the application-data folder should be.
  env.home.write(".local/share/app.quillmere.desktop", "x");
  EXPECT_FALSE(resolve_sync_paths().has_value());
}

TEST(SyncContainer, OnlyARealFolderAtTheContainerCounts) {
  TempHome env;
  EXPECT_EQ(resolve_icloud_container(), std::nullopt);  // absent

  env.home.write("Library/Mobile Documents/iCloud~app~quillmere", "file");
  EXPECT_EQ(resolve_icloud_container(), std::nullopt);  // a file
  // The plain file has to go first: create_symlink throws when the name is already taken.
  fs::remove(env.container());

  // A link at the container itself does not count, even to a folder.
  env.home.mkdir("elsewhere");
  fs::create_symlink(env.home / "elsewhere", env.container());
  EXPECT_EQ(resolve_icloud_container(), std::nullopt);
  fs::remove(env.container());

  env.home.mkdir("Library/Mobile Documents/iCloud~app~quillmere");
  EXPECT_EQ(resolve_icloud_container(), env.container());
}

TEST(SyncContainer, MobileDocumentsMayBeALinkToACloudDriveFolder) {
  TempHome env;
  env.home.mkdir("drive/iCloud~app~quillmere");
  env.home.mkdir("Library");
  // Here the link sits one level above the container, so the container reached through it is still
  // a real folder and counts. The expected result is the path under Library, not the link's target
  // under drive.
  fs::create_directory_symlink(env.home / "drive", env.home / "Library/Mobile Documents");
  EXPECT_EQ(resolve_icloud_container(), env.container());
}

TEST(SyncContainer, NoHomeNoContainer) {
  qm::test::EnvGuard home("HOME", std::nullopt);
  EXPECT_EQ(resolve_icloud_container(), std::nullopt);
}

}  // namespace
}  // namespace qm::sync
