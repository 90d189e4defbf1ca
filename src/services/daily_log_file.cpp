#include "src/services/daily_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qm::log {

std::string local_date_today() {
  // Asked once per record: the local time is worked out once per second and thread.
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    cached = buf;
    cached_at = now;
  }
  return cached;
}

DailyLogFile::DailyLogFile(std::filesystem::path folder, std::string prefix, DateSource today)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), today_(std::move(today)) {}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path DailyLogFile::path_for(std::string_view date) const {
  return folder_ / (prefix_ + "." + std::string(date));
}

std::expected<void, std::error_code> DailyLogFile::rotate_locked(const std::string& today) {
  int fd = ::open(path_for(today).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string line = "=== log file rotated: " + today + " ===\n";
  // A failure to write the marker costs only the marker.
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_date_ = today;
  return {};
}

std::expected<size_t, std::error_code> DailyLogFile::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  std::string today = today_();
  bool reopen = fd_ < 0 || current_date_ != today;
  if (!reopen) {
    // The retention sweep may delete a day's file; appending to the unlinked inode would lose
    // every later record of the day, so start the file afresh.
    struct stat st{};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) reopen = true;
  }
  if (reopen) {
    if (auto r = rotate_locked(today); !r) return std::unexpected(r.error());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace qm::log
