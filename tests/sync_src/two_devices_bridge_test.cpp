// Two real programs on two profiles sharing one container folder (each HOME links "Library/
// Mobile Documents" to the same folder, as a user points the container at a cloud drive):
// onboarding, the second device refused and then joining with the passphrase, conversations
// and messages converging through sync_now, and disabling with deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/library_commands/bridge.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Device {
  Bridge b;
  explicit Device(const fs::path& cloud) {
    const fs::path lib = b.app_data().parent_path().parent_path() / "home" / "Library";
    fs::create_directories(lib);
    fs::create_directory_symlink(cloud, lib / "Mobile Documents");
  }
  json sync_now() { return b.ok("sync_now"); }
  std::set<std::string> titles() {
    std::set<std::string> out;
    for (const auto& c : b.ok("list_conversations")) out.insert(c["title"].get<std::string>());
    return out;
  }
  std::set<std::string> messages(const std::string& conversation) {
    std::set<std::string> out;
    for (const auto& m : b.ok("list_messages_by_conversation", {{"conversationId", conversation}}))
      out.insert(m["content"].get<std::string>());
    return out;
  }
  std::string add_conversation(const std::string& title) {
    return b.ok("create_conversation", {{"req", {{"title", title}}}})["id"].get<std::string>();
  }
  void add_message(const std::string& conversation, const std::string& content) {
    b.ok("create_message", {{"req", {{"conversation_id", conversation}, {"sender_type", "user"}, {"content", content}}}});
  }
};

TEST(SyncTwoDevices, OnboardJoinConvergeAndDisable) {
  qm::test::TempFolder cloud_root("sync-cloud");
  const fs::path cloud = cloud_root.mkdir("cloud");
  const fs::path container = cloud / "iCloud~app~quillmere";
  fs::create_directories(container);
  Device a(cloud);
  Device b(cloud);

  // Onboarding on the first device.
  const std::string passphrase = a.b.ok("start_sync_onboarding")["passphrase"].get<std::string>();
  EXPECT_EQ(std::count(passphrase.begin(), passphrase.end(), ' '), 11) << passphrase;
  EXPECT_EQ(a.b.error("complete_sync_onboarding", {{"passphrase", "  elevenchars  "}}), "Passphrase is too short");
  const std::string secret_title = "Quarterly plan PLAINTEXT-MARKER";
  const std::string first = a.add_conversation(secret_title);
  a.add_message(first, "first message from A");
  auto onboarded = a.b.ok("complete_sync_onboarding", {{"passphrase", passphrase}});
  EXPECT_TRUE(onboarded["enabled"]);
  EXPECT_TRUE(onboarded["engine_active"]);
  EXPECT_EQ(slurp(a.b.app_data() / "sync-settings.json"),
            "{\n  \"enabled\": true,\n  \"onboarded\": true,\n  \"declined_count\": 0,\n  \"needs_unlock\": false,\n"
            "  \"last_pass_error\": null,\n  \"unlock_attempts\": 0,\n  \"unlock_window_start\": 0\n}");
  ASSERT_TRUE(a.b.wait_for_log("Sync enabled via onboarding (iCloud container)"));
  auto first_pass = a.sync_now();
  EXPECT_TRUE(first_pass["enabled"]) << first_pass.dump();
  ASSERT_TRUE(fs::is_regular_file(container / "snapshot.db.enc"));
  const std::string artifact = slurp(container / "snapshot.db.enc");
  EXPECT_EQ(artifact.substr(0, 8), "QMSNPENC");
  EXPECT_EQ(artifact.find("PLAINTEXT-MARKER"), std::string::npos);
  EXPECT_EQ(artifact.find("first message from A"), std::string::npos);
  EXPECT_EQ(artifact.find("SQLite format"), std::string::npos);
  EXPECT_FALSE(fs::exists(container / "snapshot.db.zst"));

  // The second device sees the group, holds no key, and may not start a new group over it.
  auto state_b = b.b.ok("get_sync_setup_state");
  EXPECT_TRUE(state_b["group_exists"]);
  EXPECT_TRUE(state_b["needs_passphrase"]);
  EXPECT_EQ(b.b.error("try_join_sync"), "Passphrase required");
  EXPECT_EQ(b.b.error("complete_sync_onboarding", {{"passphrase", "another long passphrase"}}),
            "A synced history already exists on this account — enter its sync passphrase to join instead");
  auto wrong = b.b.call("unlock_sync", {{"passphrase", "not the passphrase at all"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.value.dump(), R"({"code":"wrongPassphrase","message":"wrong passphrase"})");
  auto joined = b.b.ok("unlock_sync", {{"passphrase", "  " + passphrase + "\n"}});
  EXPECT_TRUE(joined["engine_active"]);
  EXPECT_FALSE(joined["needs_passphrase"]);

  // Both sides write; sync_now in turn converges them.
  const std::string second = b.add_conversation("Written on B");
  b.add_message(second, "hello from B");
  auto pulled = b.sync_now();
  EXPECT_TRUE(pulled["enabled"]) << pulled.dump();
  // The pass the unlock started runs beside this one: between them A's rows arrive and B's
  // are published, whichever does which.
  EXPECT_EQ(b.titles(), (std::set<std::string>{secret_title, "Written on B"}));
  EXPECT_EQ(b.messages(first), std::set<std::string>{"first message from A"});
  a.sync_now();
  EXPECT_EQ(a.titles(), (std::set<std::string>{secret_title, "Written on B"}));
  EXPECT_EQ(a.messages(second), std::set<std::string>{"hello from B"});
  // The merged message is searchable on the device that pulled it (the full-text repair ran).
  auto found = a.b.ok("search_chat_history", {{"query", "hello"}});
  EXPECT_NE(found.dump().find("from B"), std::string::npos) << found.dump();

  // A rename on A and a deletion on B meet.
  a.b.ok("update_conversation", {{"id", second}, {"title", "Renamed on A"}});
  a.sync_now();
  b.b.ok("delete_conversation", {{"id", first}});
  b.sync_now();
  a.sync_now();
  const std::set<std::string> expected{"Renamed on A"};
  EXPECT_EQ(a.titles(), expected);
  EXPECT_EQ(b.titles(), expected);

  // Disabling with deletion clears the group from the container and the device.
  EXPECT_EQ(a.b.ok("disable_sync", {{"deleteCloudData", true}}).get<std::string>(),
            "Stopped publishing and deleted the cloud snapshot and blob store (1 snapshot file(s)).");
  EXPECT_FALSE(fs::exists(container / "snapshot.db.enc"));
  EXPECT_FALSE(fs::exists(a.b.app_data() / "sync-ck-chain.bin"));
  auto after = a.b.ok("get_sync_setup_state");
  EXPECT_FALSE(after["onboarded"]);
  EXPECT_TRUE(after["needs_onboarding"]);
  EXPECT_FALSE(after["engine_active"]);
  EXPECT_EQ(a.sync_now().dump(), R"({"enabled":false,"action":"disabled","rows_merged":0,"republished":false})");
}

}  // namespace
}  // namespace qm::library_test
