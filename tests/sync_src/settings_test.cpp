#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "src/sync/paths.h"
#include "src/sync/settings.h"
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
  EXPECT_FALSE(fs::exists(dir / "sync-settings.json"));
  ASSERT_TRUE(save_sync_settings(dir.path(), SyncSettings{}).has_value());
  EXPECT_NE(read_file(dir / "sync-settings.json").find("\"last_pass_error\": null,\n"), std::string::npos);
}

TEST(SyncSettingsFile, ReadingRules) {
  SyncSettings only_enabled;
  only_enabled.enabled = true;
  SyncSettings all;
  all.enabled = true;
  all.onboarded = true;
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
  for (const auto& c : cases) {
    dir.write("sync-settings.json", c.text);
    EXPECT_EQ(load_sync_settings(dir.path()), c.want) << c.text;
  }
}

TEST(SyncSettingsFile, UnknownKeyDroppedByTheNextSave) {
  qm::test::TempFolder dir("sync-settings");
  dir.write("sync-settings.json", R"({"mystery": 1, "onboarded": true})");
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
  EXPECT_EQ(r.error().rfind("write " + (dir / "missing/sync-settings.json").string() + ": ", 0), 0u)
      << r.error();
}

TEST(SyncSettingsFile, ConcurrentChangesAreNeverLost) {
  qm::test::TempFolder dir("sync-settings");
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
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
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(fs::exists(dir / "sync-settings.json"));
}

}  // namespace
}  // namespace qm::sync
