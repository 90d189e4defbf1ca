#pragma once
// The build folder, found at run time: test programs are built into it, beside the program,
// its modules and generated data. Not compiled in, so that a test program's code is the same
// in every build folder (and a compiler cache can share it between them).

#include <filesystem>

namespace qm::test {

inline std::filesystem::path binary_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace qm::test
