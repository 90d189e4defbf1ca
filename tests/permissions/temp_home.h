#pragma once
// A temporary folder that stands in for the home folder while a test runs ($HOME points at it),
// with a workspace inside it.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::permission_test {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    static std::atomic<int> counter{0};
    root_ = fs::canonical(fs::temp_directory_path()) /
            ("qm-perm-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(root_ / "home" / "work");
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home().c_str(), 1);
  }
  ~TempHome() {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path workspace() const { return root_ / "home" / "work"; }

 private:
  fs::path root_;
  std::optional<std::string> old_home_;
};

}  // namespace qm::permission_test
