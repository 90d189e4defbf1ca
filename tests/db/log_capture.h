#pragma once
// Reads what the process logger wrote: the logger is started once per test process on a
// private folder (debug level), and a capture returns the lines written since it began.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "src/services/logger.h"
#include "tests/db/test_support.h"

namespace qm::db::testing {

inline const std::filesystem::path& log_folder() {
  static TempDir* dir = [] {
    ::setenv("SPDLOG_LEVEL", "debug", 1);
    ::setenv("NO_COLOR", "1", 1);
    // Lives for the whole process, as the logger writes until exit; removed once the tests
    // are over (what the logger writes after that goes to its open, unlinked file).
    auto* d = new TempDir();
    std::atexit([] { delete dir; });
    auto ok = qm::log::init_logger(d->path() / "logs");
    if (!ok) throw std::runtime_error(ok.error());
    return d;
  }();
  static const std::filesystem::path folder = dir->path() / "logs";
  return folder;
}

inline std::string all_log_text() {
  const std::filesystem::path& folder = log_folder();  // the first call starts the logger
  qm::log::flush();
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    out += ss.str();
  }
  return out;
}

class LogCapture {
 public:
  LogCapture() : start_(all_log_text().size()) {}
  std::string text() const { return all_log_text().substr(start_); }
  std::size_t count(const std::string& needle) const {
    auto t = text();
    std::size_t n = 0;
    for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  std::size_t start_;
};

}  // namespace qm::db::testing
