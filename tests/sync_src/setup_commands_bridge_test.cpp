// The setup commands' checks and their order, through the real program on one profile.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/library_commands/bridge.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

TEST(SyncSetupCommands, ChecksInTheirOrder) {
  Bridge b;
  const fs::path container = b.app_data().parent_path().parent_path() / "home/Library/Mobile Documents/iCloud~app~quillmere";

  // No container yet.
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "short"}}), "Passphrase is too short")
      << "the length check comes first";
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "   elevenbytes   "}}), "Passphrase is too short")
      << "eleven bytes once trimmed";
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "\u4e00\u4e8c\u4e09\u56db"}}),
            "No sync target available (iCloud container absent)") << "four three-byte characters pass";
  EXPECT_EQ(b.error("try_join_sync"), "No sync target available");
  auto unlock = b.call("unlock_sync", {{"passphrase", "anything at all"}});
  EXPECT_EQ(unlock.value.dump(), R"({"code":"failed","message":"No sync target available: iCloud container absent"})");
  EXPECT_EQ(b.error("enable_sync"), "Complete onboarding first");
  EXPECT_FALSE(fs::exists(b.app_data() / "sync-settings.json")) << "a refused enable writes nothing";

  // Declining twice ends the offer; a third time only counts.
  EXPECT_TRUE(b.ok("decline_sync_onboarding")["needs_onboarding"]);
  EXPECT_FALSE(b.ok("decline_sync_onboarding")["needs_onboarding"]);
  EXPECT_FALSE(b.ok("decline_sync_onboarding")["needs_onboarding"]);

  fs::create_directories(container);
  EXPECT_EQ(b.error("try_join_sync"), "No existing sync group on this account");
  auto no_group = b.call("unlock_sync", {{"passphrase", "anything at all"}});
  EXPECT_EQ(no_group.value["code"], "failed") << no_group.value.dump();
  EXPECT_TRUE(no_group.value["message"].get<std::string>().starts_with("Unlock failed: read the cloud artifact header"))
      << no_group.value.dump();

  // Onboarding, stopping without deletion, enabling again.
  auto on = b.ok("complete_sync_onboarding", {{"passphrase", "\u4e00\u4e8c\u4e09\u56db"}});
  EXPECT_TRUE(on["onboarded"]);
  EXPECT_FALSE(on["needs_onboarding"]);
  EXPECT_EQ(b.ok("disable_sync", {{"deleteCloudData", false}}).get<std::string>(),
            "Stopped publishing. Your other devices keep syncing.");
  auto stopped = b.ok("get_sync_setup_state");
  EXPECT_FALSE(stopped["enabled"]);
  EXPECT_TRUE(stopped["onboarded"]);
  EXPECT_FALSE(stopped["engine_active"]);
  EXPECT_EQ(b.ok("sync_now").dump(), R"({"enabled":false,"action":"disabled","rows_merged":0,"republished":false})");
  auto again = b.ok("enable_sync");
  EXPECT_TRUE(again["enabled"]);
  EXPECT_TRUE(again["engine_active"]) << again.dump();
  EXPECT_TRUE(b.ok("try_join_sync")["engine_active"]) << "the key state on the device joins silently";
  EXPECT_TRUE(b.wait_for_log("Joined existing sync group silently (ladder adoption)"));
}

}  // namespace
}  // namespace qm::library_test
