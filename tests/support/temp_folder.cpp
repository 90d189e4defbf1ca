/*
 * Creates a uniquely named folder, writes files below it and deletes the whole tree in the
 * destructor, where errors are swallowed because a destructor must not throw.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qm::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
  std::string templ = (fs::temp_directory_path() / ("qm-" + std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so templ holds the real name from here on.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
  // Resolves links in the temporary directory's own path, so paths built from path_ match ones
  // that were resolved elsewhere.
  path_ = fs::canonical(templ);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (!ec) return;
  // A test took the write or search permission away from a folder inside: give the owner its
  // rights back on every folder, then remove again.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator opens a folder only when it is incremented, after the body has restored that
  // folder's rights.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so without the second check a link could change the permissions
    // of a folder outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempFolder::write(std::string_view rel, std::string_view body) const {
  auto p = path_ / rel;
  write_file(p, body);
  return p;
}

fs::path TempFolder::mkdir(std::string_view rel) const {
  fs::create_directories(path_ / rel);
  return path_ / rel;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view body) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

}  // namespace qm::test
