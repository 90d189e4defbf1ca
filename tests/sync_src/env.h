#pragma once
// A temporary HOME with the XDG variables removed, so that every sync path lies below it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace qm::sync::test {

struct TempHome {
  qm::test::TempFolder home{"sync-src"};
  qm::test::EnvGuard h{"HOME", home.str()};
  qm::test::EnvGuard d{"XDG_DATA_HOME", std::nullopt};
  qm::test::EnvGuard c{"XDG_CACHE_HOME", std::nullopt};
  std::filesystem::path container() const { return home / "Library/Mobile Documents/iCloud~app~quillmere"; }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qm::sync::test
