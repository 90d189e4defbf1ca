// The setup state through the real program's headless bridge, with a real container folder
// under the program's private HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

TEST(SyncBridge, SetupStateFollowsTheFilesOnDisk) {
  Bridge b;
  const fs::path home = b.app_data().parent_path().parent_path() / "home";

  EXPECT_EQ(b.ok("get_sync_setup_state").dump(),
            R"({"enabled":false,"onboarded":false,"needs_onboarding":true,"needs_passphrase":false,)"
            R"("container_available":false,"group_exists":false,"engine_active":false,"last_pass_error":null})");
  EXPECT_TRUE(fs::is_directory(b.app_data() / "sync-stage"));
  EXPECT_FALSE(fs::exists(b.app_data() / "sync-settings.json"));

  // Another device's group in the container; this one declined twice and holds no key.
  const fs::path container = home / "Library/Mobile Documents/iCloud~app~quillmere";
  fs::create_directories(container);
  std::ofstream(container / "snapshot.db.enc") << "QMSNPENC";
  std::ofstream(b.app_data() / "sync-settings.json")
      << R"({"enabled": true, "declined_count": 2, "last_pass_error": "disk full"})";
  EXPECT_EQ(b.ok("get_sync_setup_state").dump(),
            R"({"enabled":true,"onboarded":false,"needs_onboarding":false,"needs_passphrase":true,)"
            R"("container_available":true,"group_exists":true,"engine_active":false,"last_pass_error":"disk full"})");
}

}  // namespace
}  // namespace qm::library_test
