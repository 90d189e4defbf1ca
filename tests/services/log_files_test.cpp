/*
 * Checks the operations on a log folder: listing it, deleting old files until a total cap is met,
 * and cutting oversized files down to their tail. The tests build real files in temporary folders,
 * run an operation and compare names, sizes and inodes on disk with the expected ones. Sizes are
 * large but sparse, and ages are set through the modification time, so no test has to wait or fill
 * the disk. The last test runs the trim in a child process that logs into the same file meanwhile.
 */
#include "src/services/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <chrono>

#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/temp_folder.h"

namespace qm::services {
namespace {

namespace fs = std::filesystem;
using qm::test::read_file;
using qm::test::TempFolder;
constexpr std::uint64_t MiB = 1048576;

// A file of `size` bytes (sparse, so large sizes cost nothing) last modified `age` ago.
void make_file(const fs::path& p, std::uint64_t size, std::chrono::seconds age,
               const std::string& tail = "") {
  qm::test::write_file(p, "");
  // `size` must be at least `tail.size()`, since the subtraction is unsigned. A size of 65 MiB
  // with a 1 MiB tail gives 64 MiB of hole followed by the tail.
  fs::resize_file(p, size - tail.size());
  if (!tail.empty()) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << tail;
  }
  auto when = fs::file_time_type::clock::now() - age;
  // Set last, because the resize and the append would move the modification time to now. A
  // negative age gives a time in the future.
  fs::last_write_time(p, when);
}

// Tells a file shortened in place from a new one put under the old name, which would have another
// inode. If stat fails, the zeroed struct makes the result 0.
ino_t inode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted; the expected lists must be in the
  // same order.
  std::sort(out.begin(), out.end());
  return out;
}

using std::chrono::hours;
using std::chrono::seconds;

TEST(LogFiles, ListingKeepsOnlyPlainFilesWithTheLogPrefixes) {
  TempFolder dir;
  make_file(dir / "quillmere-backend.2025-01-01", 10, seconds(0));
  make_file(dir / "quillmere-frontend-2025-01-01.log", 20, seconds(0));
  make_file(dir / "other.log", 30, seconds(0));
  make_file(dir / "Quillmere-backend.2025-01-02", 40, seconds(0));
  fs::create_directory(dir / "quillmere-backend.dir");
  // The link has a matching name and points to a regular file, so it is left out only if the check
  // looks at the entry itself and not at its target.
  fs::create_symlink(dir / "other.log", dir / "quillmere-backend.link");
  auto files = list_log_files(dir.path());
  ASSERT_TRUE(files.has_value());
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& f : *files) got.emplace_back(f.path.filename().string(), f.size);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                     {"quillmere-backend.2025-01-01", 10},
                     {"quillmere-frontend-2025-01-01.log", 20}}));
  // A folder that does not exist is an error for all three functions, not an empty result.
  EXPECT_FALSE(list_log_files(dir / "missing").has_value());
  EXPECT_FALSE(enforce_log_total_cap(dir / "missing", MiB).has_value());
  EXPECT_FALSE(trim_oversized_log_files(dir / "missing").has_value());
}

TEST(LogFiles, TotalCapDeletesOnlyDayOldFilesOldestFirst) {
  struct File {
    const char* name;
    std::uint64_t mib;
    std::chrono::seconds age;
  };
  // In the oldest-first case the log files add up to 100 MiB against a cap of 50. The 96-hour file
  // goes first (80 left), then the 72-hour one (50 left), and the pass stops, so the 48-hour file
  // survives although it is old enough. `other.file` is neither counted nor deleted.
  struct Case {
    const char* what;
    std::uint64_t cap;
    std::vector<File> files;
    std::vector<std::string> remaining;
    std::uint64_t freed_mib;
  } cases[] = {
      {"within the cap", 50 * MiB,
       {{"quillmere-backend.a", 20, hours(72)}, {"quillmere-backend.b", 20, hours(0)}},
       {"quillmere-backend.a", "quillmere-backend.b"}, 0},
      {"all recent, over the cap", 50 * MiB,
       {{"quillmere-backend.a", 30, hours(1)}, {"quillmere-frontend-b.log", 30, hours(23)}},
       {"quillmere-backend.a", "quillmere-frontend-b.log"}, 0},
      {"cap 0 means none", 0,
       {{"quillmere-backend.a", 200, hours(100)}}, {"quillmere-backend.a"}, 0},
      {"oldest first until within the cap", 50 * MiB,
       {{"quillmere-backend.d3", 30, hours(72)}, {"quillmere-backend.d2", 10, hours(48)},
        {"quillmere-frontend-d4.log", 20, hours(96)}, {"quillmere-backend.today", 40, hours(1)},
        {"other.file", 500, hours(500)}},
       {"other.file", "quillmere-backend.d2", "quillmere-backend.today"}, 50},
      {"a day old exactly counts; the future does not", 10 * MiB,
       {{"quillmere-backend.x", 10, seconds(86400 + 2)}, {"quillmere-backend.y", 10, -hours(48)}},
       {"quillmere-backend.y"}, 10},
      {"the last deletion may overshoot", 1 * MiB,
       {{"quillmere-backend.big", 40, hours(30)}, {"quillmere-backend.small", 1, hours(25)}},
       {"quillmere-backend.small"}, 40},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    for (const auto& f : c.files) make_file(dir / f.name, f.mib * MiB, f.age);
    auto freed = enforce_log_total_cap(dir.path(), c.cap);
    ASSERT_TRUE(freed.has_value()) << c.what;
    EXPECT_EQ(*freed, c.freed_mib * MiB) << c.what;
    EXPECT_EQ(names_in(dir.path()), c.remaining) << c.what;
  }
}

TEST(LogFiles, OversizedFilesAreCutToTheirTailInPlace) {
  TempFolder dir;
  std::string tail(MiB, 'x');
  // Both replacements keep the length at exactly 1 MiB, as the markers are 11 and 10 bytes long.
  // They show that neither end of the kept part is lost.
  tail.replace(0, 11, "first kept\n");
  tail.replace(tail.size() - 10, 10, "last line\n");
  fs::path big = dir / "quillmere-backend.2025-01-01";
  make_file(big, 65 * MiB, hours(0), tail);
  make_file(dir / "quillmere-frontend-x.log", 64 * MiB, hours(0));  // not above the threshold
  make_file(dir / "unrelated.bin", 80 * MiB, hours(0));
  ino_t before = inode_of(big);

  auto freed = trim_oversized_log_files(dir.path());
  ASSERT_TRUE(freed.has_value()) << freed.error();
  EXPECT_EQ(*freed, 64 * MiB);
  EXPECT_EQ(fs::file_size(big), MiB);
  EXPECT_EQ(read_file(big), tail);
  EXPECT_EQ(inode_of(big), before) << "the file must be shortened in place, not replaced";
  EXPECT_EQ(fs::file_size(dir / "quillmere-frontend-x.log"), 64 * MiB);
  EXPECT_EQ(fs::file_size(dir / "unrelated.bin"), 80 * MiB);
  EXPECT_EQ(*trim_oversized_log_files(dir.path()), 0u) << "a second pass finds nothing to cut";
}

// The logger keeps appending to today's file while the trim cuts it: every record must
// survive, in order, in the same file.
TEST(LogFiles, TrimWhileTheLoggerAppendsLosesNoRecord) {
  TempFolder dir;
  // The name must carry the local date, since the logger in the child has to pick this very file
  // as today's.
  std::string date = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  }();
  fs::path today = dir / ("quillmere-backend." + date);
  make_file(today, 70 * MiB, hours(0), "\n");
  ino_t before = inode_of(today);
  const int count = 4000;
  auto r = qm::test::run_child({{qm::test::helper_program("services_probe"), "init", dir.path().string(), "trim-while-logging",
                                  dir.path().string(), std::to_string(count)}, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("probe: trim ok "), std::string::npos) << r.err;
  EXPECT_EQ(inode_of(today), before);
  std::string text = read_file(today);
  // The kept 1 MiB and 4000 short records fit below this; an uncut file would be over 70 MiB.
  EXPECT_LT(text.size(), 2 * MiB);
  // Each search starts at the previous match, so a record found only earlier in the file counts as
  // missing. There is no need to step past the match, as the number makes each text different.
  size_t pos = 0;
  for (int n = 0; n < count; ++n) {
    char want[32];
    std::snprintf(want, sizeof want, "probe: record %06d\n", n);
    size_t at = text.find(want, pos);
    ASSERT_NE(at, std::string::npos) << "record " << n << " is missing or out of order";
    pos = at;
  }
}

}  // namespace
}  // namespace qm::services
