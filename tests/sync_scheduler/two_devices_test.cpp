// Two real programs on two profiles sharing one container folder: once they are in one group,
// a message written on the first reaches the second with no sync command, through the first's
// exit pass and the second's poll of the container.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/library_commands/bridge.h"
#include "tests/sync_src/program_device.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qm::library_test::Bridge;
using namespace std::chrono_literals;

// A program whose HOME points "Library/Mobile Documents" at the shared cloud folder.
using Device = qm::library_test::ProgramDevice;
using qm::library_test::wait_until_quiet;


TEST(SchedulerTwoDevices, AMessageTravelsThroughTheExitPassAndThePoll) {
  const qm::library_test::SharedCloud cloud("sched-cloud");
  const fs::path& container = cloud.container;
  Device a(cloud.cloud);
  Device b(cloud.cloud);

  // The group: A onboards and publishes, B joins with the passphrase.
  const std::string passphrase = a.b.ok("start_sync_onboarding")["passphrase"].get<std::string>();
  a.b.ok("complete_sync_onboarding", {{"passphrase", passphrase}});
  ASSERT_TRUE(a.b.wait_for_log("Sync enabled via onboarding"));
  a.b.ok("sync_now");
  ASSERT_TRUE(fs::is_regular_file(container / "snapshot.db.enc"));
  auto joined = b.b.ok("unlock_sync", {{"passphrase", passphrase}});
  ASSERT_TRUE(joined["engine_active"]) << joined.dump();
  qm::test::EventStream events_b(b.b.url().port, b.b.url().token);
  // The publication that ends B's unlock pass never reads the container: landing after A's exit
  // publication it would replace A's last rows, which then wait for A to run again. A running
  // device publishes such rows again at its next cycle; one that has quit cannot.
  wait_until_quiet(container / "snapshot.db.enc");

  // A writes, then ends: its exit pass publishes the write at once.
  const std::string id =
      a.b.ok("create_conversation", {{"req", {{"title", "Travels on its own"}}}})["id"].get<std::string>();
  a.b.ok("create_message",
         {{"req", {{"conversation_id", id}, {"sender_type", "user"}, {"content", "needle-from-device-a"}}}});
  const std::size_t before = events_b.events().size();
  auto code = a.b.program().stop(SIGTERM, 45s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const std::string log_a = a.b.log_output();
  const auto exit_line = log_a.find("Exit sync pass: ");
  ASSERT_NE(exit_line, std::string::npos) << log_a;

  // B's poll sees the new artifact and pulls it: "sync-merged", then the message is found.
  auto merged = events_b.wait_for(
      "sync-merged", [](const nlohmann::ordered_json& rows) { return rows.is_number() && rows.get<int>() > 0; },
      90s, before);
  ASSERT_TRUE(merged.has_value()) << b.b.log_output();
  auto found = b.b.ok("search_chat_history", {{"query", "needle"}});
  ASSERT_EQ(found["messages"].size(), 1u) << found.dump();
  EXPECT_EQ(found["messages"][0]["conversation_title"], "Travels on its own");
}

}  // namespace
