#pragma once
// A private temporary folder for one test (mode 0700, random name under the system temporary
// folder), removed with its contents at the end, even where a test took its own permissions
// away.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::test {

class TempFolder {
 public:
  // `prefix` names the folder (qm-<prefix>-XXXXXX) so that one left behind says who made it.
  explicit TempFolder(std::string_view prefix = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes `body` to `rel`, creating its folders; the file's path.
  std::filesystem::path write(std::string_view rel, std::string_view body) const;
  // Creates the folder `rel` (and those above it); its path.
  std::filesystem::path mkdir(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// Writes `body` to `p`, creating its folders and replacing what was there.
void write_file(const std::filesystem::path& p, std::string_view body);

}  // namespace qm::test
