// Two real programs on two profiles sharing one container folder (each HOME links "Library/
// Mobile Documents" to the same folder, as a user points the container at a cloud drive):
// onboarding, the second device refused and then joining with the passphrase, conversations
// and messages converging through sync_now, and disabling with deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "agent-core/sync_crypto/keys.h"
#include "tests/library_commands/bridge.h"
#include "tests/sync_src/program_device.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

using Device = ProgramDevice;

TEST(SyncTwoDevices, OnboardJoinConvergeAndDisable) {
  const SharedCloud cloud("sync-cloud");
  const fs::path& container = cloud.container;
  Device a(cloud.cloud);
  Device b(cloud.cloud);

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
  EXPECT_EQ(qm::test::read_file(a.b.app_data() / "sync-settings.json"),
            "{\n  \"enabled\": true,\n  \"onboarded\": true,\n  \"declined_count\": 0,\n  \"needs_unlock\": false,\n"
            "  \"last_pass_error\": null,\n  \"unlock_attempts\": 0,\n  \"unlock_window_start\": 0\n}");
  ASSERT_TRUE(a.b.wait_for_log("Sync enabled via onboarding (iCloud container)"));
  auto first_pass = a.sync_now();
  EXPECT_TRUE(first_pass["enabled"]) << first_pass.dump();
  ASSERT_TRUE(fs::is_regular_file(container / "snapshot.db.enc"));
  const std::string artifact = qm::test::read_file(container / "snapshot.db.enc");
  EXPECT_EQ(artifact.substr(0, 8), "QMSNPENC");
  EXPECT_EQ(artifact.find("PLAINTEXT-MARKER"), std::string::npos);
  EXPECT_EQ(artifact.find("first message from A"), std::string::npos);
  EXPECT_EQ(artifact.find("SQLite format"), std::string::npos);
  EXPECT_FALSE(fs::exists(container / "snapshot.db.zst"));
  // A forced publication on an up-to-date device still publishes a new version.
  const std::string before = qm::test::read_file(container / "snapshot.db.enc");
  auto forced = a.b.ok("force_sync_publish");
  EXPECT_TRUE(forced["action"].get<std::string>().starts_with("force-published-then-")) << forced.dump();
  EXPECT_NE(qm::test::read_file(container / "snapshot.db.enc"), before);
  EXPECT_TRUE(a.b.wait_for_log("Sync force-published the local state"));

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

// A group of two: A created it, B joined with the passphrase.
struct Group {
  SharedCloud cloud{"sync-cloud"};
  const fs::path& container = cloud.container;
  Device a{cloud.cloud};
  Device b{cloud.cloud};
  Group() {
    const std::string passphrase = "a passphrase for the pair";
    a.b.ok("complete_sync_onboarding", {{"passphrase", passphrase}});
    a.sync_now();
    b.b.ok("unlock_sync", {{"passphrase", passphrase}});
  }
  // A message on A carrying one attachment file in A's attachments folder.
  std::string attach(const std::string& conversation, const std::string& name, const std::string& bytes) {
    return a.attach(conversation, name, bytes);
  }
  // sync_now on A, then on B, until `done` holds: two rounds with no new writes. The pass the
  // unlock started on B runs beside them. In round one A publishes its rows and B merges
  // whatever the container holds; when B's pass and A's publication met in the instant between
  // one's last look at the container and its rename, A's cycle in round two finds its own rows
  // missing there and publishes them again, and B's second cycle merges them.
  bool rounds(const std::function<bool()>& done) {
    for (int i = 0; i < 2; ++i) {
      a.sync_now();
      b.sync_now();
      if (done()) return true;
    }
    return false;
  }
};

TEST(SyncTwoDevices, AttachmentsTravelAsBlobs) {
  Group g;
  const std::string conv = g.a.add_conversation("With files");
  const std::string kept = g.attach(conv, "notes.txt", "the attachment's own bytes");
  const std::string damaged = g.attach(conv, "broken.txt", "bytes that will not survive");
  ASSERT_TRUE(g.rounds([&] { return g.b.b.db().query("SELECT 1 FROM files WHERE deleted_at IS NULL").size() == 2; }));
  ASSERT_TRUE(fs::is_regular_file(g.container / "blobs" / kept));
  ASSERT_TRUE(fs::is_regular_file(g.container / "blobs" / damaged));
  EXPECT_EQ(qm::test::read_file(g.container / "blobs" / kept).find("the attachment's own bytes"), std::string::npos);
  {
    // Flipped, not overwritten: a fixed byte is already there in one sealed blob of 256.
    std::fstream f(g.container / "blobs" / damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(40);
    const char was = static_cast<char>(f.get());
    f.seekp(40);
    f.put(static_cast<char>(was ^ 0x5a));
  }

  auto fetched = g.b.b.ok("fetch_conversation_blobs", {{"conversationId", conv}});
  std::map<std::string, std::string> status;
  for (const auto& e : fetched) status[e["content_hash"].get<std::string>()] = e["status"].get<std::string>();
  EXPECT_EQ(status, (std::map<std::string, std::string>{{kept, "fetched"}, {damaged, "gone"}})) << fetched.dump();
  EXPECT_EQ(qm::test::read_file(g.b.b.app_data() / "attachments" / "files" / (kept + ".txt")), "the attachment's own bytes");
  auto again = g.b.b.ok("fetch_conversation_blobs", {{"conversationId", conv}});
  status.clear();
  for (const auto& e : again) status[e["content_hash"].get<std::string>()] = e["status"].get<std::string>();
  EXPECT_EQ(status[kept], "cached");
  EXPECT_EQ(status[damaged], "gone");
  // A damaged blob is not a changed key: B stays unlocked and keeps syncing.
  auto state = g.b.b.ok("get_sync_setup_state");
  EXPECT_TRUE(state["engine_active"]);
  EXPECT_FALSE(state["needs_passphrase"]);
  EXPECT_NE(qm::test::read_file(g.b.b.app_data() / "sync-settings.json").find("\"needs_unlock\": false"), std::string::npos);
  EXPECT_TRUE(g.b.sync_now()["enabled"]);
}

// Provider keys in the snapshot are sealed under the master key of the device that wrote them;
// another device cannot open them and reads the provider as one without a key.
TEST(SyncTwoDevices, SecretSealedByAnotherDeviceReadsAsMissing) {
  Group g;
  auto made = g.a.b.ok("create_provider", {{"req", {{"name", "Remote"}, {"provider_type", "custom"},
                                                      {"base_url", "http://127.0.0.1:9/v1"},
                                                      {"api_key", "sk-secret-0123456789"}}}});
  const std::string id = made["id"].get<std::string>();
  ASSERT_TRUE(g.rounds([&] { return !g.b.b.ok("get_provider", {{"id", id}}).is_null(); }));
  auto seen = g.b.b.ok("get_provider", {{"id", id}});
  EXPECT_EQ(seen["name"], "Remote");
  EXPECT_TRUE(seen["api_key"].is_null()) << seen.dump();
  EXPECT_TRUE(g.b.b.wait_for_log("Failed to decrypt API key for provider " + id));
  EXPECT_EQ(g.a.b.ok("get_provider", {{"id", id}})["api_key"], "sk-...6789");
}

}  // namespace
}  // namespace qm::library_test
