#pragma once
// Private temporary folders for database tests.

#include <string>

#include "tests/support/temp_folder.h"

namespace qm::db::testing {

// The shared temporary folder, with the path of a file in it as text (what the database
// layer opens).
class TempDir : public qm::test::TempFolder {
 public:
  TempDir() : TempFolder("db") {}
  std::string file(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace qm::db::testing
