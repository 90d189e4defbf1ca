// The setup commands' checks and their order, through the real program on one profile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "agent-core/sync_crypto/formats.h"

#include "tests/library_commands/bridge.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

// All steps share one profile and build on what the earlier ones left behind, so they can't be
// reordered: the refusals need a missing container, then an empty one, and only then does
// onboarding create the group that the disable and enable steps work on.
TEST(SyncSetupCommands, ChecksInTheirOrder) {
  Bridge b;
  // Only the path is built here. The folder is created further down, so that every call before
  // that point meets an absent container.
  const fs::path container = b.app_data().parent_path().parent_path() / "home/Library/Mobile Documents/iCloud~app~quillmere";

  // No container yet.
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "short"}}), "Passphrase is too short")
      << "the length check comes first";
  // The raw string is 17 bytes long, so a check made before trimming would let it through.
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "   elevenbytes   "}}), "Passphrase is too short")
      << "eleven bytes once trimmed";
  // The limit counts bytes, not characters: 4 characters of 3 bytes make 12, one more than the
  // refused 11. The error now names the container, which shows that the length check was passed.
  EXPECT_EQ(b.error("complete_sync_onboarding", {{"passphrase", "\u4e00\u4e8c\u4e09\u56db"}}),
            "No sync target available (iCloud container absent)") << "four three-byte characters pass";
  EXPECT_EQ(b.error("try_join_sync"), "No sync target available");
  auto unlock = b.call("unlock_sync", {{"passphrase", "anything at all"}});
  // Comparing the whole dump pins the reply's keys and their order as well as the message.
  EXPECT_EQ(unlock.value.dump(), R"({"code":"failed","message":"No sync target available: iCloud container absent"})");
  EXPECT_EQ(b.error("enable_sync"), "Complete onboarding first");
  EXPECT_FALSE(fs::exists(b.app_data() / "sync-settings.json")) << "a refused enable writes nothing";

  // Declining twice ends the offer; a third time only counts.
  EXPECT_TRUE(b.ok("decline_sync_onboarding")["needs_onboarding"]);
  // The offer survives one decline and ends with the second.
  EXPECT_FALSE(b.ok("decline_sync_onboarding")["needs_onboarding"]);
  EXPECT_FALSE(b.ok("decline_sync_onboarding")["needs_onboarding"]);

  // An empty container moves both calls on to their next check: joining now misses the group, and
  // unlocking fails while reading the artifact's header.
  fs::create_directories(container);
  EXPECT_EQ(b.error("try_join_sync"), "No existing sync group on this account");
  auto no_group = b.call("unlock_sync", {{"passphrase", "anything at all"}});
  EXPECT_EQ(no_group.value["code"], "failed") << no_group.value.dump();
  EXPECT_TRUE(no_group.value["message"].get<std::string>().starts_with("Unlock failed: read the cloud artifact header"))
      << no_group.value.dump();

  // Onboarding, stopping without deletion, enabling again.
  auto on = b.ok("complete_sync_onboarding", {{"passphrase", "\u4e00\u4e8c\u4e09\u56db"}});
  EXPECT_TRUE(on["onboarded"]);
  // This flag was already false after the declines, so it is the onboarded flag above that shows
  // the change.
  EXPECT_FALSE(on["needs_onboarding"]);
  // The group exists once the pass that onboarding starts in the background has published.
  ASSERT_TRUE(qm::test::wait_until([&] { return fs::exists(container / "snapshot.db.enc"); }, std::chrono::seconds(60)))
      << b.log_output();
  EXPECT_EQ(b.ok("disable_sync", {{"deleteCloudData", false}}).get<std::string>(),
            "Stopped publishing. Your other devices keep syncing.");
  auto stopped = b.ok("get_sync_setup_state");
  EXPECT_FALSE(stopped["enabled"]);
  // Stopping without deletion keeps the onboarded flag, which is what lets enable_sync succeed
  // below where it was refused at the start.
  EXPECT_TRUE(stopped["onboarded"]);
  EXPECT_FALSE(stopped["engine_active"]);
  // With sync off the command still succeeds and reports a disabled pass, not an error.
  EXPECT_EQ(b.ok("sync_now").dump(), R"({"enabled":false,"action":"disabled","rows_merged":0,"republished":false})");
  auto again = b.ok("enable_sync");
  EXPECT_TRUE(again["enabled"]);
  EXPECT_TRUE(again["engine_active"]) << again.dump();
  EXPECT_TRUE(b.ok("try_join_sync")["engine_active"]) << "the key state on the device joins silently";
  EXPECT_TRUE(b.wait_for_log("Joined existing sync group silently (ladder adoption)"));
}

// The exact counts hold only if checking and counting an attempt is one step across threads. If
// two calls could read the same count, more than five guesses would be tried.
TEST(SyncSetupCommands, EightUnlocksAtOnceTryExactlyFive) {
  Bridge b;
  const fs::path container = b.app_data().parent_path().parent_path() / "home/Library/Mobile Documents/iCloud~app~quillmere";
  fs::create_directories(container);
  namespace sc = qm::sync_crypto;
  // Another device's group: a header whose slot opens with "the right passphrase".
  auto key = sc::new_passphrase_slot_with("the right passphrase", sc::KdfCosts{8192, 1, 1}).value();
  sc::ArtifactHeader h;
  h.sync_version = "1:x";
  h.slots = {*key.slot};
  const auto bytes = sc::encode_artifact(h, {});
  // The temporary stream closes at the end of this statement, so the artifact is complete on disk
  // before any thread reads it.
  std::ofstream(container / "snapshot.db.enc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  std::atomic<int> wrong{0}, locked{0}, other{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < 8; ++i) {
    calls.emplace_back([&] {
      auto a = b.call("unlock_sync", {{"passphrase", "a wrong guess"}});
      // A reply without a code yields an empty string and lands in the last counter, so an
      // unexpected success would show up there.
      const std::string code = a.value.value("code", "");
      const std::string message = a.value.value("message", "");
      if (code == "wrongPassphrase") ++wrong;
      else if (code == "failed" && message.starts_with("Unlock failed: Too many wrong passphrase attempts — try again in "))
        ++locked;
      else ++other;
    });
  }
  // The counters are final only after every thread has been joined.
  for (auto& t : calls) t.join();
  EXPECT_EQ(wrong.load(), 5);
  EXPECT_EQ(locked.load(), 3);
  EXPECT_EQ(other.load(), 0);
  // Even the right passphrase waits out the window.
  auto right = b.call("unlock_sync", {{"passphrase", "the right passphrase"}});
  // The code is the lockout's, not wrongPassphrase. The remaining time varies, so only the end of
  // the message is compared.
  EXPECT_EQ(right.value["code"], "failed") << right.value.dump();
  EXPECT_TRUE(right.value["message"].get<std::string>().ends_with(" seconds")) << right.value.dump();
  EXPECT_FALSE(b.ok("get_sync_setup_state")["engine_active"]);
}

}  // namespace
}  // namespace qm::library_test
