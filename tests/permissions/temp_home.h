#pragma once
// A temporary folder that stands in for the home folder while a test runs ($HOME points at it),
// with a workspace inside it.

#include <filesystem>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::permission_test {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() { fs::create_directories(workspace()); }
  fs::path root() const { return folder_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path workspace() const { return root() / "home" / "work"; }

 private:
  qm::test::TempFolder folder_{"perm"};
  qm::test::EnvGuard home_env_{"HOME", (folder_.path() / "home").string()};
};

}  // namespace qm::permission_test
