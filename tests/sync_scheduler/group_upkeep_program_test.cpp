// Real programs on their own profiles sharing one container folder, with no sync command where
// the programs are meant to act on their own: the container's collector after a device's first
// merging pass, and a group created again under a new passphrase, which locks the device of the
// old group by itself and lets it converge once it takes the new passphrase.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent-core/sync_crypto/keys.h"
#include "tests/library_commands/bridge.h"
#include "tests/sync_src/program_device.h"
#include "tests/support/event_stream.h"
#include "tests/support/file_age.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;

using qm::test::set_age;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

using Device = ProgramDevice;

TEST(GroupUpkeepProgram, TheFirstMergingPassCollectsTheOrphanAndASecondThatDayDoesNot) {
  SharedCloud cloud("upkeep-cloud");
  Device a(cloud.cloud);
  Device b(cloud.cloud);
  const std::string passphrase = "a passphrase for the collector";
  a.b.ok("complete_sync_onboarding", {{"passphrase", passphrase}});
  ASSERT_TRUE(a.b.wait_for_log("Sync enabled via onboarding"));
  // The group's first publication, which collects nothing, is behind A (the onboarding's own
  // pass among them) before the writes: the pass that then takes them publishes them again,
  // and A's collection of the day is behind it before the orphans come.
  a.b.ok("sync_now");
  ASSERT_TRUE(a.wait_for_background_passes());
  const std::string conv = a.add_conversation("With a kept file");
  const std::string kept = a.attach(conv, "kept.txt", "bytes a message still names");
  a.b.ok("sync_now");
  a.b.ok("sync_now");
  ASSERT_TRUE(fs::is_regular_file(cloud.blob(kept)));
  wait_until_quiet(cloud.artifact());

  // An orphan and the referenced blob, both well past the two-week age.
  const std::string orphan(64, 'e');
  std::ofstream(cloud.blob(orphan), std::ios::binary) << "a blob nothing names";
  set_age(cloud.blob(orphan), 20 * kDay);
  set_age(cloud.blob(kept), 20 * kDay);

  // B joins: its first pass merges A's rows (the file row with them) and collects.
  auto joined = b.b.ok("unlock_sync", {{"passphrase", passphrase}});
  ASSERT_TRUE(joined["engine_active"]) << joined.dump();
  ASSERT_TRUE(b.b.wait_for_log("Blob GC removed 1 orphan(s)")) << b.b.log_output();
  EXPECT_FALSE(fs::exists(cloud.blob(orphan)));
  EXPECT_TRUE(fs::is_regular_file(cloud.blob(kept)));
  EXPECT_EQ(b.b.db().query("SELECT 1 FROM files WHERE content_hash = ?1 AND deleted_at IS NULL", kept).size(), 1u);
  wait_until_quiet(cloud.artifact());

  // A second orphan, then a second merging pass on B the same day: nothing is collected.
  const std::string later(64, 'f');
  std::ofstream(cloud.blob(later), std::ios::binary) << "another blob nothing names";
  set_age(cloud.blob(later), 20 * kDay);
  a.add_conversation("Merged the same day");
  a.b.ok("sync_now");
  b.b.ok("sync_now");
  ASSERT_TRUE(b.has_title("Merged the same day"));
  EXPECT_TRUE(fs::exists(cloud.blob(later)));
  EXPECT_TRUE(fs::is_regular_file(cloud.blob(kept)));
  const std::string log_b = b.b.log_output();
  EXPECT_EQ(count_of(log_b, "Blob GC removed"), 1u) << log_b;
  EXPECT_EQ(count_of(log_b, "Blob GC failed"), 0u) << log_b;
  EXPECT_EQ(count_of(a.b.log_output(), "Blob GC removed"), 0u);
}

// sync_now on A, then on B, until B's pass neither takes nor publishes anything: the container
// then holds B's whole state, and a pass of B's that is still under way ends the same way. A
// round can move rows either way, and a merge leaves a local write due (the search index it
// rewrote); a few rounds leave nothing to take.
bool settle(Device& a, Device& b) {
  for (int round = 0; round < 4; ++round) {
    a.sync_now();
    const std::string action = b.sync_now()["action"].get<std::string>();
    if (action == "up-to-date" || action == "converged") return true;
  }
  return false;
}

// Whether `events` from index `from` on hold an event named `name`.
bool holds(const std::vector<qm::test::StreamedEvent>& events, const std::string& name, std::size_t from = 0) {
  return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(),
                     [&](const auto& e) { return e.name == name; });
}

TEST(GroupUpkeepProgram, ANewGroupLocksTheOldMemberWhichThenConvergesOnItsOwn) {
  SharedCloud cloud("upkeep-cloud");
  Device a(cloud.cloud);
  Device b(cloud.cloud);
  const std::string first = "the first group's passphrase";
  a.b.ok("complete_sync_onboarding", {{"passphrase", first}});
  ASSERT_TRUE(a.b.wait_for_log("Sync enabled via onboarding"));
  a.b.ok("sync_now");
  ASSERT_TRUE(b.b.ok("unlock_sync", {{"passphrase", first}})["engine_active"]);
  const std::string from_b = b.add_conversation("Kept on B across groups");
  const std::string b_bytes = "an attachment B had before the new group";
  const std::string b_hash = b.attach(from_b, "b-notes.txt", b_bytes);
  b.b.ok("sync_now");
  ASSERT_TRUE(fs::is_regular_file(cloud.blob(b_hash)));
  // Nothing of B's that is under way publishes again: its unlock's passes are over, and a pass
  // of B's then found the container holding its own state.
  ASSERT_TRUE(b.wait_for_background_passes());
  ASSERT_TRUE(settle(a, b)) << b.b.log_output();
  qm::test::EventStream events_b(b.b.url().port, b.b.url().token);
  Device c(cloud.cloud);
  const std::string from_c = c.add_conversation("Written in the new group");
  const std::string second = "the second group's passphrase";

  // While B sleeps, A ends the group and deletes it from the container, and C creates a new one
  // under another passphrase, with a conversation of its own. A member that is awake in between
  // finds the container empty and publishes its group there again (a group lives on while a
  // member has it): C then refuses to create one, or, when its check came first, finds the old
  // group in place of its own and is the one that locks.
  {
    Asleep asleep(b);
    a.b.ok("disable_sync", {{"deleteCloudData", true}});
    ASSERT_FALSE(fs::exists(cloud.artifact()));
    c.b.ok("complete_sync_onboarding", {{"passphrase", second}});
    ASSERT_TRUE(c.b.wait_for_log("Sync enabled via onboarding"));
    ASSERT_TRUE(qm::test::wait_until([&] { return fs::exists(cloud.artifact()); }, 30s)) << c.b.log_output();
  }

  // B wakes; its next pass (on its poll, which sees the new artifact) finds another key and
  // locks, reporting no error.
  auto locked = events_b.wait_for("sync-locked", {}, 60s);
  ASSERT_TRUE(locked.has_value()) << b.b.log_output();
  EXPECT_TRUE(events_b.events()[*locked].data.is_null());
  EXPECT_TRUE(b.b.wait_for_log("Sync content key rejected by the cloud artifact"));
  auto state = b.b.ok("get_sync_setup_state");
  EXPECT_TRUE(state["needs_passphrase"]) << state.dump();
  EXPECT_FALSE(state["engine_active"]) << state.dump();
  EXPECT_FALSE(fs::exists(b.b.app_data() / "sync-ck-chain.bin"));
  // The old passphrase opens nothing any more.
  EXPECT_EQ(b.b.call("unlock_sync", {{"passphrase", first}}).value.dump(),
            R"({"code":"wrongPassphrase","message":"wrong passphrase"})");

  // The new passphrase: B joins C's group; each side's poll then pulls the other's rows.
  const std::size_t unlocked_at = events_b.events().size();
  ASSERT_TRUE(b.b.ok("unlock_sync", {{"passphrase", second}})["engine_active"]);
  EXPECT_TRUE(qm::test::wait_until([&] { return b.has_title("Written in the new group"); }, 60s, 200ms))
      << b.b.log_output();
  EXPECT_TRUE(qm::test::wait_until([&] { return c.has_title("Kept on B across groups"); }, 60s, 200ms))
      << c.b.log_output();
  // B's attachment reaches C too: its blob in the container is sealed under the new group's key.
  auto fetched = c.b.ok("fetch_conversation_blobs", {{"conversationId", from_b}});
  ASSERT_EQ(fetched.size(), 1u) << fetched.dump();
  EXPECT_EQ(fetched[0]["content_hash"], b_hash);
  EXPECT_EQ(fetched[0]["status"], "fetched") << fetched.dump() << c.b.log_output();
  std::ifstream got(c.b.app_data() / "attachments" / "files" / (b_hash + ".txt"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), b_bytes);

  // A message written on C after the join reaches B through C's exit pass and B's poll.
  wait_until_quiet(cloud.artifact());
  c.add_message(from_c, "needle-after-the-new-group");
  const std::size_t before_exit = events_b.events().size();
  auto code = c.b.program().stop(SIGTERM, 45s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  auto merged = events_b.wait_for(
      "sync-merged", [](const nlohmann::ordered_json& rows) { return rows.is_number() && rows.get<int>() > 0; }, 90s,
      before_exit);
  ASSERT_TRUE(merged.has_value()) << b.b.log_output();
  auto found = b.b.ok("search_chat_history", {{"query", "needle"}});
  ASSERT_EQ(found["messages"].size(), 1u) << found.dump();
  EXPECT_EQ(found["messages"][0]["conversation_title"], "Written in the new group");
  EXPECT_TRUE(b.has_title("Kept on B across groups"));

  // Through it all B reported no failure: the new group was a lock, not an error.
  const auto events = events_b.events();
  EXPECT_FALSE(holds(events, "sync-error")) << b.b.log_output();
  EXPECT_FALSE(holds(events, "sync-locked", unlocked_at));
  EXPECT_EQ(count_of(b.b.log_output(), "Sync pass failed"), 0u) << b.b.log_output();
}

}  // namespace
}  // namespace qm::library_test
