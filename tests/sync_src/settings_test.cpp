/*
 * Checks how sync settings are written to, read from and changed in one JSON file, and how pass
 * errors and the needs-unlock flag are stored through it. Each test has its own temporary folder,
 * and the file in it is the only state that the load, save, update, record, clear and latch calls
 * share. Most tests therefore make a change with one call and read it back with another. Reading
 * falls back to defaults without reporting anything, whereas a failed save or update comes back as
 * an error or ends up in the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "src/sync/paths.h"
#include "src/sync/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_src/env.h"

namespace qm::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;

TEST(SyncSettingsFile, WrittenByteForByte) {
  qm::test::TempFolder dir("sync-settings");
  SyncSettings s;
  s.enabled = true;
  s.declined_count = 3;
  s.last_pass_error = "boom \"q\" \xc3\xa9";
  s.unlock_attempts = 2;
  s.unlock_window_start = -5;
  ASSERT_TRUE(save_sync_settings(dir.path(), s).has_value());
  // The comparison fixes the key order, the two-space indent and the absence of a newline after
  // the closing brace, so a change to any of them fails here.
  EXPECT_EQ(read_file(dir / "sync-settings.json"),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"onboarded\": false,\n"
            "  \"declined_count\": 3,\n"
            "  \"needs_unlock\": false,\n"
            "  \"last_pass_error\": \"boom \\\"q\\\" \xc3\xa9\",\n"
            "  \"unlock_attempts\": 2,\n"
            "  \"unlock_window_start\": -5\n"
            "}");
  EXPECT_EQ(load_sync_settings(dir.path()), s);
  // Only the file itself is left: the temporary file was renamed over it.
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"sync-settings.json"});
}

TEST(SyncSettingsFile, DefaultsWhenAbsentAndNullErrorWritten) {
  qm::test::TempFolder dir("sync-settings");
  EXPECT_EQ(load_sync_settings(dir.path()), SyncSettings{});
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(dir / "sync-settings.json"));
  ASSERT_TRUE(save_sync_settings(dir.path(), SyncSettings{}).has_value());
  // An unset error is written as an explicit null, not left out.
  EXPECT_NE(read_file(dir / "sync-settings.json").find("\"last_pass_error\": null,\n"), std::string::npos);
}

TEST(SyncSettingsFile, ReadingRules) {
  SyncSettings only_enabled;
  only_enabled.enabled = true;
  SyncSettings all;
  all.enabled = true;
  all.onboarded = true;
  // The largest value an unsigned 32-bit field holds. The table below also tries 4294967296, one
  // more, and there the whole file is refused, so even its valid "enabled" is lost.
  all.declined_count = 4294967295u;
  all.needs_unlock = true;
  all.last_pass_error = "e";
  all.unlock_attempts = 5;
  all.unlock_window_start = 1700000000;
  struct Case {
    const char* text;
    SyncSettings want;
  } cases[] = {
      {R"({"enabled": true})", only_enabled},
      {R"({"mystery": [1, 2], "enabled": true})", only_enabled},
      {"  \n{\"enabled\": true}\n\t ", only_enabled},
      {R"({"unlock_window_start": 1700000000, "unlock_attempts": 5, "last_pass_error": "e",
           "needs_unlock": true, "declined_count": 4294967295, "onboarded": true, "enabled": true})",
       all},
      // Each of these is unreadable as a whole and gives every default.
      {R"({"enabled": true, "enabled": true})", {}},
      {R"({"enabled": true, "unlock_attempts": -1})", {}},
      {R"({"enabled": true, "unlock_attempts": 1.5})", {}},
      {R"({"enabled": true, "declined_count": 4294967296})", {}},
      {R"({"enabled": null})", {}},
      {R"({"enabled": "true"})", {}},
      {R"({"enabled": true, "last_pass_error": 7})", {}},
      {R"({"enabled": true} x)", {}},
      {R"({"enabled": true}{})", {}},
      {R"([true, true])", {}},
      {R"({"enabled": true)", {}},
      {"", {}},
  };
  qm::test::TempFolder dir("sync-settings");
  // Each case overwrites the same file. The rejected texts set "enabled" to true wherever they
  // can, so a reader that kept the good fields of a bad file would differ from the defaults and
  // fail.
  for (const auto& c : cases) {
    dir.write("sync-settings.json", c.text);
    EXPECT_EQ(load_sync_settings(dir.path()), c.want) << c.text;
  }
}

TEST(SyncSettingsFile, UnknownKeyDroppedByTheNextSave) {
  qm::test::TempFolder dir("sync-settings");
  dir.write("sync-settings.json", R"({"mystery": 1, "onboarded": true})");
  // Returning true asks for the save. The callback gets the settings already loaded from the file,
  // which is why "onboarded" survives although only "enabled" is set here.
  auto s = update_sync_settings(dir.path(), [](SyncSettings& s) { s.enabled = true; return true; });
  ASSERT_TRUE(s.has_value());
  const std::string text = read_file(dir / "sync-settings.json");
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_TRUE(s->onboarded && s->enabled);
  EXPECT_EQ(text.back(), '}');
}

TEST(SyncSettingsFile, SaveErrorNamesThePath) {
  qm::test::TempFolder dir("sync-settings");
  auto r = save_sync_settings(dir / "missing", SyncSettings{});
  ASSERT_FALSE(r.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the colon is left open and printed on failure.
  EXPECT_EQ(r.error().rfind("write " + (dir / "missing/sync-settings.json").string() + ": ", 0), 0u)
      << r.error();
}

TEST(SyncSettingsFile, ConcurrentChangesAreNeverLost) {
  qm::test::TempFolder dir("sync-settings");
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // Eight threads add 1 forty times each, so the count must end at 320. If two updates could
      // load the same value before either saved, one increment would vanish and the total would
      // fall short; load, change and save must therefore act as one step per folder.
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(update_sync_settings(dir.path(), [](SyncSettings& s) {
                      ++s.unlock_attempts;
                      return true;
                    }).has_value());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_sync_settings(dir.path()).unlock_attempts, static_cast<std::uint32_t>(kThreads * kEach));
}

TEST(SyncSettingsFile, ChangeThatDeclinesWritesNothing) {
  qm::test::TempFolder dir("sync-settings");
  auto s = update_sync_settings(dir.path(), [](SyncSettings&) { return false; });
  // Declining is not a failure: the call still returns settings, and no file appears.
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(fs::exists(dir / "sync-settings.json"));
}

}  // namespace
}  // namespace qm::sync

namespace qm::sync {
namespace {

TEST(SyncPassError, ClearWritesOnlyWhenThereIsOne) {
  qm::test::TempFolder dir("sync-settings");
  // With no error stored there is nothing to clear, so the file must not be created just to hold
  // defaults.
  clear_sync_pass_error(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "sync-settings.json"));
  record_sync_pass_error(dir.path(), "boom");
  EXPECT_EQ(load_sync_settings(dir.path()).last_pass_error, "boom");
  clear_sync_pass_error(dir.path());
  EXPECT_EQ(load_sync_settings(dir.path()).last_pass_error, std::nullopt);
}

// The limit counts characters, not bytes. 300 two-byte characters take 600 bytes and are kept
// whole. 299 of them plus the three-byte snowman and "x" make 301 characters in 602 bytes; only
// the "x" is dropped, leaving 601 bytes with the snowman intact. An empty message is stored as an
// empty string, which differs from no error at all.
TEST(SyncPassError, KeepsTheFirst300Characters) {
  const std::string e_acute = "\xc3\xa9", snowman = "\xe2\x98\x83";
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string message, stored;
  } cases[] = {
      {times("a", 301), times("a", 300)},
      {times("a", 300), times("a", 300)},
      {times(e_acute, 300), times(e_acute, 300)},
      {times(e_acute, 299) + snowman + "x", times(e_acute, 299) + snowman},
      {"", ""},
  };
  qm::test::TempFolder dir("sync-settings");
  for (const auto& c : cases) {
    record_sync_pass_error(dir.path(), c.message);
    EXPECT_EQ(load_sync_settings(dir.path()).last_pass_error, c.stored) << c.message.size();
  }
}

TEST(SyncPassError, SaveFailureIsLoggedWithThePlainText) {
  qm::test::TempFolder dir("sync-settings");
  const auto missing = dir / "missing";
  qm::test::LogCapture logs;
  // The folder does not exist, so both saves fail. The calls hand nothing back that the test looks
  // at; the log is where the failure shows, one line per call and in call order.
  record_sync_pass_error(missing, "x");
  set_needs_unlock_latch(missing);
  auto lines = logs.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, kSyncStateLogTarget);
  EXPECT_EQ(lines[0].level, qm::log::Level::Warn);
  // An exact match: this line ends at the path, without the system's reason for the failure.
  EXPECT_EQ(lines[0].message, "Failed to record sync pass error: write " + (missing / "sync-settings.json").string());
  // The latch's line carries the whole chain, the operating system's text included.
  EXPECT_EQ(lines[1].message.rfind("Failed to persist the needs-unlock latch: write " +
                                       (missing / "sync-settings.json").string() + ": ",
                                   0),
            0u)
      << lines[1].message;
}

TEST(NeedsUnlockLatch, RemovesTheKeyStateAndSetsTheFlag) {
  qm::test::TempFolder dir("sync-settings");
  dir.write("sync-ck-chain.bin", "sealed");
  SyncSettings before;
  before.enabled = true;
  // Saved first so that the latch has existing settings to preserve; "enabled" must still be true
  // afterwards, which shows that it changes its own flag and does not write fresh defaults.
  ASSERT_TRUE(save_sync_settings(dir.path(), before).has_value());
  set_needs_unlock_latch(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "sync-ck-chain.bin"));
  SyncSettings after = load_sync_settings(dir.path());
  EXPECT_TRUE(after.needs_unlock);
  EXPECT_TRUE(after.enabled);
}

}  // namespace
}  // namespace qm::sync
