#pragma once
// Sets a file's last-write time for the tests of rules that go by age.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace qm::test {

// Sets the last-write time of `p` to `secs_ago` seconds before now (negative: in the future);
// a link's own time, not its target's.
inline void set_age(const std::filesystem::path& p, std::int64_t secs_ago) {
  const auto t = std::chrono::system_clock::now() - std::chrono::seconds(secs_ago);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace qm::test
