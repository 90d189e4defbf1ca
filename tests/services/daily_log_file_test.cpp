/*
 * Runs the daily log file against real temporary folders, with the date supplied by a callback so
 * that a test can change the day at will. Records go in through write, and the whole day file is
 * then compared, which pins the header line written at every open as well as the records. The
 * cases cover a new day, a restart, a failed open and a file deleted while in use.
 */
#include "src/services/daily_log_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

namespace qm::log {
namespace {

namespace fs = std::filesystem;
using qm::test::read_file;
using qm::test::TempFolder;

TEST(DailyLogFile, SwitchesFilesAtTheFirstRecordOfANewDay) {
  TempFolder dir;
  std::string today = "2025-01-31";
  DailyLogFile file(dir.path(), "quillmere-backend", [&] { return today; });
  // The count covers the record alone: 15 characters plus the newline make 16, although the header
  // line went into the file too.
  ASSERT_EQ(file.write("before midnight\n").value(), 16u);
  // The callback captured today by reference, so this assignment is the midnight the next write
  // sees.
  today = "2025-02-01";
  ASSERT_TRUE(file.write("after midnight\n").has_value());
  ASSERT_TRUE(file.write("later\n").has_value());

  EXPECT_EQ(read_file(dir / "quillmere-backend.2025-01-31"),
            "=== log file rotated: 2025-01-31 ===\nbefore midnight\n");
  EXPECT_EQ(read_file(dir / "quillmere-backend.2025-02-01"),
            "=== log file rotated: 2025-02-01 ===\nafter midnight\nlater\n");
}

TEST(DailyLogFile, TwoStartsOnOneDayAppendToTheSameFile) {
  TempFolder dir;
  auto date = [] { return std::string("2025-03-03"); };
  {
    DailyLogFile first(dir.path(), "quillmere-backend", date);
    ASSERT_TRUE(first.write("run one\n").has_value());
  }
  DailyLogFile second(dir.path(), "quillmere-backend", date);
  ASSERT_TRUE(second.write("run two\n").has_value());
  EXPECT_EQ(read_file(dir / "quillmere-backend.2025-03-03"),
            "=== log file rotated: 2025-03-03 ===\nrun one\n"
            "=== log file rotated: 2025-03-03 ===\nrun two\n");
}

TEST(DailyLogFile, AFailedOpenDropsTheRecordAndTheNextRecordTriesAgain) {
  TempFolder dir;
  fs::path folder = dir / "logs";
  // A regular file at the folder's path makes the open fail with not_a_directory.
  qm::test::write_file(folder, "a file where the folder should be");
  DailyLogFile file(folder, "quillmere-backend", [] { return std::string("2025-04-04"); });
  auto failed = file.write("lost\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), std::errc::not_a_directory);

  fs::remove(folder);
  fs::create_directory(folder);
  ASSERT_TRUE(file.write("kept\n").has_value());
  EXPECT_EQ(read_file(folder / "quillmere-backend.2025-04-04"),
            "=== log file rotated: 2025-04-04 ===\nkept\n");
}

TEST(DailyLogFile, ADeletedDayFileIsStartedAfreshInsteadOfWritingIntoTheVoid) {
  TempFolder dir;
  DailyLogFile file(dir.path(), "quillmere-backend", [] { return std::string("2025-05-05"); });
  ASSERT_TRUE(file.write("one\n").has_value());
  // On POSIX an open descriptor outlives the unlinked name, so writing on through it would succeed
  // yet leave no file to read.
  fs::remove(dir / "quillmere-backend.2025-05-05");
  ASSERT_TRUE(file.write("two\n").has_value());
  EXPECT_EQ(read_file(dir / "quillmere-backend.2025-05-05"),
            "=== log file rotated: 2025-05-05 ===\ntwo\n");
}

}  // namespace
}  // namespace qm::log
