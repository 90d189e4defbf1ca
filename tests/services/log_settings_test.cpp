/*
 * Checks how stored logging settings take effect: the total size cap, the level applied at
 * start-up, and the recurring pass that enforces the cap. The settings source is a callable, so
 * cap tests can feed it fixed or changing answers directly. Tests that need the real logger run a
 * helper program in a child process and compare its console lines. Absent, unreadable or malformed
 * values are covered as well as good ones; for the cap they mean 50 MiB.
 */
#include "src/services/log_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <sstream>
#include <thread>
#include <optional>
#include <chrono>

#include "src/services/log_files.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::services {
namespace {

namespace fs = std::filesystem;
using qm::test::TempFolder;
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The answer is captured by value and the key is ignored, so the reader can be called repeatedly
// and may outlive the argument.
SettingReader answering(std::expected<std::optional<std::string>, std::string> answer) {
  return [answer](std::string_view) { return answer; };
}

TEST(LogSettings, CapFollowsTheStoredMebibytesOrFallsBackToFifty) {
  struct Case {
    // Three states: an error means the read failed, an empty optional means nothing is stored, and
    // otherwise it is the raw text. The first two both give 50 MiB.
    std::expected<std::optional<std::string>, std::string> stored;
    // A stored 0 comes through as 0, which the cap enforcement takes as no cap, and is not
    // replaced by the default.
    std::uint64_t bytes;
  } cases[] = {
      {std::optional<std::string>(std::nullopt), 50 * kMiB},
      {std::unexpected(std::string("database is locked")), 50 * kMiB},
      {std::optional<std::string>("20"), 20 * kMiB},
      {std::optional<std::string>("+20"), 20 * kMiB},
      {std::optional<std::string>("0"), 0},
      {std::optional<std::string>("007"), 7 * kMiB},
      {std::optional<std::string>(" 20"), 50 * kMiB},
      {std::optional<std::string>("20 "), 50 * kMiB},
      {std::optional<std::string>("-20"), 50 * kMiB},
      {std::optional<std::string>("20.5"), 50 * kMiB},
      {std::optional<std::string>("twenty"), 50 * kMiB},
      {std::optional<std::string>(""), 50 * kMiB},
      {std::optional<std::string>("+"), 50 * kMiB},
      {std::optional<std::string>("++1"), 50 * kMiB},
      {std::optional<std::string>("18446744073709551616"), 50 * kMiB},  // 2^64: not a u64
      // Counts whose byte size does not fit in 64 bits saturate instead of wrapping to a small
      // cap that would delete the user's logs.
      {std::optional<std::string>("17592186044415"), 17592186044415ull * kMiB},  // 2^44 - 1
      {std::optional<std::string>("17592186044416"), kMax},                     // 2^44
      {std::optional<std::string>("18446744073709551615"), kMax},
  };
  for (const auto& c : cases) {
    std::string label = c.stored ? (*c.stored ? **c.stored : "<absent>") : "<error>";
    EXPECT_EQ(read_log_cap_bytes(answering(c.stored)), c.bytes) << label;
  }
}

TEST(LogSettings, AHugeCapDeletesNothing) {
  TempFolder dir;
  fs::create_directory(dir / "logs");
  qm::test::write_file(dir / "logs/quillmere-backend.2020-01-01", std::string(2 * kMiB, 'o'));
  // Old enough to be deleted under a small cap; a recent file would survive even a wrongly
  // computed one.
  fs::last_write_time(dir / "logs/quillmere-backend.2020-01-01",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  // 2^44 + 1 kMiB would wrap round to a cap of 1 kMiB.
  apply_stored_log_cap(answering(std::optional<std::string>("17592186044417")), dir.path());
  EXPECT_TRUE(fs::exists(dir / "logs/quillmere-backend.2020-01-01"));
}

std::vector<std::string> console_records(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 28) lines.push_back(l.substr(28));
  return lines;
}

// The probe applies the stored level and then logs one debug record, whose presence shows whether
// debug is in force. A stored `warn` gives no lines at all, since the new filter already hides the
// INFO messages about the change. A rejected value such as `Debug` leaves info in place, so only
// the warning appears.
TEST(LogSettings, StoredLevelIsAppliedOrWarnedAbout) {
  struct Case {
    std::vector<std::string> stored;  // probe arguments after "stored-level"
    std::vector<std::string> lines;   // console records after the two start-up lines
  } cases[] = {
      {{"none"},
       {" INFO quillmere_desktop_lib::logger: Log level changed to: info",
        " INFO quillmere_desktop_lib: Log level set to: info"}},
      {{"value", "debug"},
       {" INFO quillmere_desktop_lib::logger: Log level changed to: debug",
        " INFO quillmere_desktop_lib: Log level set to: debug", "DEBUG probe: after"}},
      {{"value", "warn"}, {}},
      {{"value", "Debug"},
       {" WARN quillmere_desktop_lib: Failed to set log level from database: Invalid log level: "
        "Debug"}},
      {{"error", "no such table: settings"},
       {" WARN quillmere_desktop_lib: Failed to load log level from database: no such table: "
        "settings"}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    std::vector<std::string> args = {qm::test::helper_program("services_probe"), "init", dir.path().string(), "stored-level"};
    args.insert(args.end(), c.stored.begin(), c.stored.end());
    for (const char* extra : {"log", "debug", "probe", "after"}) args.push_back(extra);
    // SPDLOG_LEVEL is removed from the child's environment so that a value set on the machine
    // running the tests cannot change the starting level.
    auto r = qm::test::run_child({args, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}}});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = console_records(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, c.lines) << c.stored[0];
  }
}

TEST(LogSettings, StartUpPassReportsFreedBytesOrTheFailure) {
  TempFolder dir;
  fs::create_directory(dir / "logs");
  std::string old_name = "logs/quillmere-backend.2020-01-01";
  // 3 MiB is over the cap of 1 and the file is 72 hours old, so it goes; 3 * 1048576 gives the
  // 3145728 bytes reported below.
  qm::test::write_file(dir / old_name, std::string(3 * kMiB, 'a'));
  fs::last_write_time(dir / old_name, fs::file_time_type::clock::now() - std::chrono::hours(72));

  // A cap of 1 kMiB deletes the old file; the second pass finds nothing and says nothing.
  auto r = qm::test::run_child({{qm::test::helper_program("services_probe"), "init", (dir / "logs").string(), "stored-cap", "value", "1",
       dir.path().string(), "stored-cap", "value", "1", dir.path().string()}, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = console_records(r.out);
  // Two start-up lines, the removal and the total; a line from the second pass would make it five.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[2], " INFO quillmere_desktop_lib::commands::logs: Log retention removed \"" +
                          (dir / old_name).string() + "\"");
  EXPECT_EQ(lines[3], " INFO quillmere_desktop_lib: Log retention freed 3145728 bytes");
  EXPECT_FALSE(fs::exists(dir / old_name));

  // A logs "folder" that is a file cannot be listed: one warning, and nothing else happens.
  TempFolder other;
  qm::test::write_file(other / "logs", "not a folder");
  // The logger needs a folder of its own here, because `other/logs` is a file and could not hold
  // its output.
  TempFolder logger_dir;
  r = qm::test::run_child({{qm::test::helper_program("services_probe"), "init", logger_dir.path().string(), "stored-cap",
                             "none", other.path().string()}, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}}});
  lines = console_records(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(lines[2].starts_with(" WARN quillmere_desktop_lib: Log retention sweep failed: "))
      << lines[2];
  EXPECT_EQ(qm::test::read_file(other / "logs"), "not a folder");
}

TEST(LogSettings, PeriodicPassesReadTheCapAfreshAndStopOnRequest) {
  TempFolder dir;
  fs::create_directory(dir / "logs");
  fs::path old_file = dir / "logs/quillmere-backend.2020-01-01";
  qm::test::write_file(old_file, std::string(2 * kMiB, 'a'));
  fs::last_write_time(old_file, fs::file_time_type::clock::now() - std::chrono::hours(72));

  // Shared between the test and the loop's thread, hence atomic. They are declared before `task`
  // so that they outlive it: if an assertion returns early, the jthread's destructor requests a
  // stop and joins while they still exist.
  std::atomic<int> reads{0};
  std::atomic<bool> cap_one{false};
  std::atomic<bool> resolvable{false};
  SettingReader reader = [&](std::string_view key) -> std::expected<std::optional<std::string>, std::string> {
    EXPECT_EQ(key, "log_max_total_mb");
    ++reads;
    return std::optional<std::string>(cap_one ? "1" : "0");
  };
  AppDataResolver resolver = [&]() -> std::expected<fs::path, std::string> {
    if (!resolvable) return std::unexpected(std::string("no home"));
    return dir.path();
  };
  std::jthread task([&](std::stop_token stop) {
    trim_logs_periodically(reader, resolver, stop, std::chrono::milliseconds(5));
  });
  auto wait_for = [](const std::function<bool()>& pred) { return qm::test::wait_until(pred); };
  ASSERT_TRUE(wait_for([&] { return reads >= 3; })) << "passes run without a folder";
  resolvable = true;
  // Passes run one after another, so three more reads mean that at least one whole pass has run
  // with the folder available.
  int seen = reads;
  ASSERT_TRUE(wait_for([&] { return reads >= seen + 3; }));
  EXPECT_TRUE(fs::exists(old_file)) << "a cap of 0 deletes nothing";
  cap_one = true;
  ASSERT_TRUE(wait_for([&] { return !fs::exists(old_file); })) << "the new cap applies";
  // Taken before the stop is requested, so one further pass may still begin in between; hence the
  // margin of one below.
  const int at_stop = reads;
  task.request_stop();
  task.join();  // returns only when the loop has ended
  EXPECT_LE(reads, at_stop + 1) << "at most the pass running at the stop completes";
}

}  // namespace
}  // namespace qm::services
