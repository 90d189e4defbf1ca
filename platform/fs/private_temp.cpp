/*
 * Builds a mkdtemp template under the temporary folder and returns the folder made from it.
 */
#include "platform/fs/private_temp.h"

#include <stdlib.h>

#include <string>

namespace qm::fsys {

std::filesystem::path make_private_temp_folder(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string templ = (tmp / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name into templ itself.
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

}  // namespace qm::fsys
