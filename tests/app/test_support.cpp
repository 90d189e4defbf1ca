#include "tests/app/test_support.h"

#include "src/services/logger.h"

namespace qm::test {
namespace {
std::filesystem::path& log_dir() {
  static std::filesystem::path dir = [] {
    static TempFolder d;  // lives for the whole test process
    auto logs = d.path() / "logs";
    if (!log::init_logger(logs)) throw std::runtime_error("test logger did not start");
    return logs;
  }();
  return dir;
}
}  // namespace

std::string logged_text() {
  const std::filesystem::path& dir = log_dir();  // the first call starts the logger
  qm::log::flush();
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) all += read_file(e.path());
  return all;
}

}  // namespace qm::test
