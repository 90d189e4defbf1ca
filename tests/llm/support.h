#pragma once
// Shared by the agent runtime's tests: private folders, the process log, small file helpers.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/db/log_capture.h"
#include "tests/db/test_support.h"

namespace qm::llm::testing {

using qm::db::testing::LogCapture;
using qm::db::testing::TempDir;

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qm::llm::testing
