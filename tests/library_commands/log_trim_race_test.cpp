// The in-place trim of an oversized log file against the logger appending to it at the same
// time, in one process: every record written is either cut with the old content or kept
// whole, in order, after the kept tail; none falls between the read and the cut.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "src/services/daily_log_file.h"
#include "src/services/log_files.h"
#include "src/services/logger.h"
#include "tests/e2e/program.h"
#include "tests/support/temp_folder.h"

namespace qm::library_test {
namespace {
namespace fs = std::filesystem;

TEST(LogTrimRace, RecordsAppendedDuringTrimsAreKeptInOrder) {
  qm::test::TempFolder dir;
  const fs::path logs = dir.path() / "logs";
  log::set_console_to_stderr(true);
  ASSERT_TRUE(log::init_logger(logs).has_value());
  ASSERT_TRUE(log::apply_log_level("error").has_value());  // only this test's records
  const fs::path file = logs / ("quillmere-backend." + log::local_date_today());

  constexpr int kRecords = 4000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kRecords; ++i) log::error("race_test", "seq {}", i);
    done = true;
  });
  int trims = 0;
  while (!done || trims == 0) {
    std::error_code ec;
    fs::resize_file(file, services::kLogTrimThreshold + 1, ec);  // grows past the threshold
    if (ec) continue;
    auto freed = services::trim_oversized_log_files(logs);
    ASSERT_TRUE(freed.has_value()) << freed.error();
    ++trims;
  }
  writer.join();
  ASSERT_GT(trims, 0);
  log::error("race_test", "seq {}", kRecords);  // after the last trim, so never cut

  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  ASSERT_LE(content.size(), services::kLogKeptTail + 1024 * 1024);
  // The kept records: consecutive numbers up to the last one, each on a whole line.
  std::vector<int> seen;
  for (std::size_t pos = content.find("seq "); pos != std::string::npos; pos = content.find("seq ", pos + 4)) {
    std::size_t end = content.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << "a torn record at the end";
    seen.push_back(std::stoi(content.substr(pos + 4, end - pos - 4)));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kRecords);
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << "a record was lost";
  // Nothing but the zeros of the last extension comes before the kept records.
  const std::size_t first = content.find("seq ");
  const std::size_t line_start = content.rfind('\n', first);
  const std::string head = content.substr(0, line_start == std::string::npos ? 0 : line_start);
  EXPECT_EQ(head.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace qm::library_test
