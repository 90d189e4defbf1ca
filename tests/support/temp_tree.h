#pragma once
// A private temporary folder removed at the end of a test, with helpers to lay out a small
// file tree in it.

#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace qm::test {

class TempTree {
 public:
  const std::filesystem::path& root() const { return root_; }
  std::string str() const { return root_.string(); }
  std::string path(std::string_view rel) const { return (root_ / rel).string(); }

  // Writes `body` to `rel`, creating its folders.
  std::string write(std::string_view rel, std::string_view body) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
    return p.string();
  }
  std::string mkdir(std::string_view rel) const {
    std::filesystem::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  // Sets the modification time of `rel` to `seconds` after the epoch.
  void set_mtime(std::string_view rel, long seconds) const {
    struct timeval tv[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes((root_ / rel).c_str(), tv);
  }

 private:
  TempFolder folder_{"tree"};
  const std::filesystem::path& root_ = folder_.path();
};

}  // namespace qm::test
