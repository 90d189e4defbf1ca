// Two real programs on two profiles sharing one container folder: once they are in one group,
// a message written on the first reaches the second with no sync command, through the first's
// exit pass and the second's poll of the container; and the first's last rows survive a
// publication of the second's that was under way when the first's exit published them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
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
  // The passes that B's joining started are over, so that the message reaches B through its
  // poll of the container and not through one of them.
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

// The program's rename gate (QUILLMERE_TEST_SYNC_RENAME_GATE): while its FIFO exists, the
// program's next publication stops right before its rename, says so, and waits for the test.
class RenameGate {
 public:
  explicit RenameGate(const fs::path& dir) : path_(dir / "rename-gate"), go_(dir / "rename-gate.go") {
    if (::mkfifo(go_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + go_.string());
  }
  std::map<std::string, std::string> env() const { return {{"QUILLMERE_TEST_SYNC_RENAME_GATE", path_.string()}}; }
  // The next publication of the program will stop.
  void arm() {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
  }
  // Waits until a publication has stopped at the gate; the gate lets the ones after it through.
  bool wait_held(std::chrono::milliseconds limit) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const bool arrived = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & POLLIN);
    char line[64];
    if (arrived) (void)!::read(fd, line, sizeof line);
    ::close(fd);
    std::filesystem::remove(path_);
    return arrived;
  }
  // Lets the held publication go on.
  bool release() {
    int fd = -1;
    qm::test::wait_until([&] { return (fd = ::open(go_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 30s);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  fs::path path_;
  fs::path go_;
};

// A writes and quits while B's publication waits at its rename: A's exit pass publishes A's last
// rows in that window. B's publication must not put its snapshot over them; B and a device that
// joins later (A never runs again) hold them. B's publication is that of a sync_now, or one of
// the pass (and the publication ending it) that B's joining starts.
enum class HeldPass { SyncNow, Join };

class ExitMeetsPublication : public ::testing::TestWithParam<HeldPass> {};

TEST_P(ExitMeetsPublication, LastRowsOfTheExitSurvive) {
  const qm::library_test::SharedCloud cloud("sched-cloud");
  RenameGate gate(cloud.root.path());
  Device a(cloud.cloud);
  Device b(cloud.cloud, gate.env());

  const std::string passphrase = "a passphrase for the pair";
  a.b.ok("complete_sync_onboarding", {{"passphrase", passphrase}});
  a.sync_now();
  ASSERT_TRUE(fs::is_regular_file(cloud.artifact()));
  std::future<qm::library_test::json> pass_b;
  if (GetParam() == HeldPass::Join) {
    b.add_conversation("Written on B");
    gate.arm();
    ASSERT_TRUE(b.b.ok("unlock_sync", {{"passphrase", passphrase}})["engine_active"]);
  } else {
    ASSERT_TRUE(b.b.ok("unlock_sync", {{"passphrase", passphrase}})["engine_active"]);
    ASSERT_TRUE(b.wait_for_background_passes());
    gate.arm();
    b.add_conversation("Written on B");
    pass_b = std::async(std::launch::async, [&] { return b.sync_now(); });
  }
  ASSERT_TRUE(gate.wait_held(60s)) << b.b.log_output();
  // The held publication holds B's engine for its pass; B still says at once what its sync is.
  EXPECT_TRUE(b.b.ok("get_sync_setup_state")["engine_active"]);

  const std::string last = a.add_conversation("Last words of A");
  a.add_message(last, "written just before A quit");
  auto code = a.b.program().stop(SIGTERM, 45s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  const std::string log_a = a.b.log_output();
  ASSERT_NE(log_a.find("Exit sync pass: "), std::string::npos) << log_a;

  ASSERT_TRUE(gate.release());
  if (pass_b.valid()) {
    const auto answered = pass_b.get();
    EXPECT_TRUE(answered["enabled"]) << answered.dump();
  }
  ASSERT_TRUE(b.wait_for_background_passes());
  EXPECT_TRUE(b.has_title("Last words of A")) << b.b.log_output();

  Device c(cloud.cloud);
  ASSERT_TRUE(c.b.ok("unlock_sync", {{"passphrase", passphrase}})["engine_active"]);
  ASSERT_TRUE(c.wait_for_background_passes());
  const auto titles = c.titles();
  EXPECT_TRUE(titles.count("Last words of A")) << c.b.log_output();
  EXPECT_TRUE(titles.count("Written on B")) << c.b.log_output();
  EXPECT_EQ(c.messages(last), std::set<std::string>{"written just before A quit"});
}

INSTANTIATE_TEST_SUITE_P(HeldOnB, ExitMeetsPublication, ::testing::Values(HeldPass::SyncNow, HeldPass::Join),
                         [](const auto& info) { return info.param == HeldPass::Join ? "join" : "sync_now"; });

}  // namespace
