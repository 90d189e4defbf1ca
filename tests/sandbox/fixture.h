#pragma once
// Temporary folder trees for the sandbox tests: a private folder under the system temporary
// folder, with helpers to lay out files and folders.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace qm::sandbox::test {

namespace fs = std::filesystem;

// The tests' vocabulary over the shared temporary folder: dir() and file() lay out the tree.
class TempTree : public qm::test::TempFolder {
 public:
  TempTree() : TempFolder("sandbox") {}
  const fs::path& root() const { return path(); }
  fs::path path(std::string_view rel) const { return TempFolder::path() / rel; }
  using TempFolder::path;
  fs::path dir(std::string_view rel) const { return mkdir(rel); }
  fs::path file(std::string_view rel, std::string_view content = "") const { return write(rel, content); }
};

using qm::test::read_file;

}  // namespace qm::sandbox::test
