#include "tests/support/app_jobs.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qm::test {
namespace {

std::atomic<std::size_t> g_at_start{0};

// Counts the application's jobs as each test begins.
class JobCounter : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { g_at_start = rt::app_jobs().running(); }
};

// Registered while the program starts, before the tests run. This object is linked into every
// test program that waits for the application's jobs, as the wait calls into it.
[[maybe_unused]] const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new JobCounter);
  return true;
}();

}  // namespace

std::size_t app_jobs_at_test_start() { return g_at_start; }

}  // namespace qm::test
