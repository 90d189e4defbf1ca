#pragma once
// The build folder, found at run time: the nearest folder above the running test program or
// benchmark that holds CMakeCache.txt (test programs are built into it, benchmarks into its
// bench/), beside the program, its modules and generated data. Not compiled in, so that a test
// program's code is the same in every build folder (and a compiler cache can share it between
// them).

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qm::test {

inline std::filesystem::path binary_dir() {
  namespace fs = std::filesystem;
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt")) return dir;
    if (dir == dir.root_path()) break;
  }
  throw std::runtime_error("no build folder above " + exe.string());
}

// A program the tests run as a child (a fake server, a probe), built into tests/ of the build
// folder.
inline std::string helper_program(const std::string& name) {
  return (binary_dir() / "tests" / name).string();
}

}  // namespace qm::test
