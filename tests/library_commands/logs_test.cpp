// Log folder commands through the real program, on real files: what counts as a log file,
// today's paths, the cap with its sweep, and the folder shown by the desktop's opener.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/services/daily_log_file.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::library_test {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1048576;

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A sparse file of `size` bytes whose last bytes are `tail`, last modified `days` ago.
void sized_file(const fs::path& p, std::uint64_t size, int days = 0, std::string_view tail = {}) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  if (!tail.empty()) {
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
  auto t = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
  fs::last_write_time(p, t);
}

std::uint64_t log_bytes(const fs::path& logs, std::uint64_t* count = nullptr) {
  std::uint64_t total = 0, n = 0;
  for (const auto& e : fs::directory_iterator(logs)) {
    auto name = e.path().filename().string();
    if (!e.is_symlink() && e.is_regular_file() &&
        (name.starts_with("quillmere-backend") || name.starts_with("quillmere-frontend"))) {
      total += e.file_size();
      ++n;
    }
  }
  if (count) *count = n;
  return total;
}

class Logs : public ::testing::Test {
 protected:
  Bridge b;
  fs::path logs = b.logs();
  std::string today = log::local_date_today();
  fs::path backend = logs / ("quillmere-backend." + today);
  fs::path frontend = logs / ("quillmere-frontend-" + today + ".log");
  fs::path outside = b.app_data() / "outside.log";

  // The program's records reach its file from a writer thread, so the file may appear a moment
  // after the program answers.
  void SetUp() override {
    ASSERT_TRUE(qm::test::wait_until([&] {
      std::error_code ec;
      return fs::file_size(backend, ec) > 0 && !ec;
    })) << "the program logs to " << backend;
  }
};

TEST_F(Logs, StorageInfoAndTodayPathsAnswerTheRealFiles) {
  EXPECT_EQ(b.ok("get_today_log_paths"), json::array({backend.string()}));
  // None of these is a log file: another name, a folder, a name that matches only without
  // regard to case, and links (one out of the folder) under log names.
  write_file(logs / "notes.txt", "not a log");
  fs::create_directory(logs / "quillmere-backend-folder");
  write_file(logs / "Quillmere-backend.2020-01-01", "case");
  sized_file(outside, 5 * MiB);
  fs::create_symlink(outside, logs / "quillmere-frontend-link.log");
  fs::create_symlink(outside, frontend);
  EXPECT_EQ(b.ok("get_today_log_paths"), json::array({backend.string()}));

  fs::remove(frontend);
  write_file(frontend, "front end line\n");
  write_file(logs / "quillmere-frontend-2020-01-01.log", "older\n");
  EXPECT_EQ(b.ok("get_today_log_paths"), json::array({backend.string(), frontend.string()}));

  std::uint64_t count = 0;
  const auto before = log_bytes(logs, &count);
  json info = b.ok("get_log_storage_info");
  const auto after = log_bytes(logs);  // the program's own log only grows meanwhile
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(info["file_count"], 3);
  EXPECT_GE(info["total_bytes"].get<std::uint64_t>(), before);
  EXPECT_LE(info["total_bytes"].get<std::uint64_t>(), after);
  EXPECT_EQ(json::array({"total_bytes", "file_count"}), json::array({info.begin().key(), std::next(info.begin()).key()}));
}

TEST_F(Logs, CapDeletesTheOldestDayOldFilesAndTrimsOversizedOnes) {
  struct Refused {
    json args;
    std::string error;
  } refused[] = {
      {{{"maxTotalMb", -1}},
       "invalid args `maxTotalMb` for command `set_log_max_total_mb`: invalid value: integer `-1`, expected u64"},
      {{{"maxTotalMb", 1.5}},
       "invalid args `maxTotalMb` for command `set_log_max_total_mb`: invalid type: floating point `1.5`, expected u64"},
      {{{"maxTotalMb", "200"}},
       "invalid args `maxTotalMb` for command `set_log_max_total_mb`: invalid type: string \"200\", expected u64"},
      {json::object(),
       "invalid args `maxTotalMb` for command `set_log_max_total_mb`: command set_log_max_total_mb missing required key "
       "maxTotalMb"},
  };
  for (const auto& r : refused) EXPECT_EQ(b.error("set_log_max_total_mb", r.args), r.error);
  EXPECT_TRUE(b.ok("get_setting", {{"key", "log_max_total_mb"}}).is_null());

  sized_file(logs / "quillmere-frontend-a.log", 10 * MiB, 4);
  sized_file(logs / "quillmere-frontend-b.log", 10 * MiB, 3);
  sized_file(logs / "quillmere-frontend-c.log", 10 * MiB, 2);
  sized_file(logs / "notes.txt", 100 * MiB, 9);  // never counted nor deleted
  json info = b.ok("set_log_max_total_mb", {{"maxTotalMb", 15}});
  EXPECT_FALSE(fs::exists(logs / "quillmere-frontend-a.log"));
  EXPECT_FALSE(fs::exists(logs / "quillmere-frontend-b.log"));
  EXPECT_TRUE(fs::exists(logs / "quillmere-frontend-c.log"));
  EXPECT_TRUE(fs::exists(logs / "notes.txt"));
  EXPECT_EQ(info["file_count"], 2);
  EXPECT_GT(info["total_bytes"].get<std::uint64_t>(), 10 * MiB);
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_max_total_mb"}}), "15");

  // Cap 0: nothing is deleted however large the folder, but a file above 64 MiB keeps only its
  // last MiB; one of exactly 64 MiB stays whole.
  sized_file(logs / "quillmere-frontend-big.log", 64 * MiB + 1, 5, "the newest line\n");
  sized_file(logs / "quillmere-frontend-edge.log", 64 * MiB, 5);
  info = b.ok("set_log_max_total_mb", {{"maxTotalMb", 0}});
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_max_total_mb"}}), "0");
  EXPECT_EQ(fs::file_size(logs / "quillmere-frontend-big.log"), MiB);
  EXPECT_EQ(fs::file_size(logs / "quillmere-frontend-edge.log"), 64 * MiB);
  std::ifstream in(logs / "quillmere-frontend-big.log", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(content.ends_with("the newest line\n"));
  EXPECT_EQ(info["file_count"], 4);
  ASSERT_TRUE(b.wait_for_log("Log trim: \"" + (logs / "quillmere-frontend-big.log").string() + "\" shrunk from 67108865 to 1048576 bytes"));

  // A cap whose bytes do not fit in 64 bits is as good as none: stored as sent, nothing deleted.
  info = b.ok("set_log_max_total_mb", {{"maxTotalMb", 18446744073709551615ull}});
  EXPECT_EQ(b.ok("get_setting", {{"key", "log_max_total_mb"}}), "18446744073709551615");
  EXPECT_EQ(info["file_count"], 4);
}

TEST_F(Logs, TrimOfTodaysBackEndFileKeepsWhatTheLoggerAppendsAfterIt) {
  // The program's own file grows past the threshold while the logger holds it open.
  const auto size = fs::file_size(backend);
  fs::resize_file(backend, 64 * MiB + 10);
  ASSERT_GT(size, 0u);
  b.ok("set_log_max_total_mb", {{"maxTotalMb", 0}});
  b.ok("set_log_level", {{"level", "info"}});
  ASSERT_TRUE(b.wait_for_log("Log level changed to: info"));
  // The warning of the trim and the later line land right after the kept MiB, with no hole.
  std::ifstream in(backend, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(content.size(), MiB);
  EXPECT_LT(content.size(), MiB + 64 * 1024);
  const std::string appended = content.substr(MiB);
  EXPECT_EQ(appended.find('\0'), std::string::npos);
  EXPECT_NE(appended.find("shrunk from"), std::string::npos) << appended;
  EXPECT_NE(appended.find("Log level changed to: info"), std::string::npos) << appended;
}

TEST(LogsOpener, OpenLogsDirectoryCreatesTheFolderAndShowsIt) {
  qm::test::TempFolder bin;
  const fs::path seen = bin.path() / "opened";
  write_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + seen.string() + ".tmp && mv " +
                                        seen.string() + ".tmp " + seen.string() + "\n");
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  Bridge b({{"PATH", bin.path().string() + ":/usr/bin:/bin"}});
  // The start's records reach the file from a writer thread: flushed first (the paths command
  // waits for the writer), they cannot land in the folder the opener makes again.
  EXPECT_FALSE(b.ok("get_today_log_paths").empty());
  fs::rename(b.logs(), b.app_data() / "logs-moved");
  EXPECT_EQ(b.error("get_log_storage_info").rfind("Failed to scan logs: ", 0), 0u);
  EXPECT_EQ(b.ok("get_today_log_paths"), json::array());

  EXPECT_TRUE(b.ok("open_logs_directory").is_null());
  EXPECT_TRUE(fs::is_directory(b.logs()));
  qm::test::wait_until([&] { return fs::exists(seen); }, 30s, 20ms);
  std::ifstream in(seen);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(opened, b.logs().string());
  EXPECT_EQ(b.ok("get_log_storage_info"), (json{{"total_bytes", 0}, {"file_count", 0}}));
}

}  // namespace
}  // namespace qm::library_test
