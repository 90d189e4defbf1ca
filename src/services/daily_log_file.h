#pragma once
// The file output of the logging pipeline: one file per local calendar day, named
// "<prefix>.YYYY-MM-DD", opened for appending at the first record of the day. Other handles
// may read, trim or delete the file meanwhile.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::log {

// Today's local date as "%Y-%m-%d".
std::string local_date_today();

class DailyLogFile {
 public:
  using DateSource = std::function<std::string()>;

  DailyLogFile(std::filesystem::path folder, std::string prefix,
               DateSource today = local_date_today);
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Appends one whole record (switching to the day's file first when the date changed).
  // On an open failure the record is lost and the next call tries again.
  std::expected<size_t, std::error_code> write(std::string_view bytes);

  // The writer mutex: held while a record is appended. Holding it pauses all writes.
  std::mutex& mutex() { return mu_; }

  std::filesystem::path path_for(std::string_view date) const;

 private:
  std::expected<void, std::error_code> rotate_locked(const std::string& today);

  std::mutex mu_;
  std::filesystem::path folder_;
  std::string prefix_;
  DateSource today_;
  int fd_ = -1;
  std::string current_date_;
};

}  // namespace qm::log
