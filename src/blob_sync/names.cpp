/*
 * Maps a file name in the blobs folder to the content hash it stands for.
 */
#include "src/blob_sync/names.h"

#include <algorithm>

namespace qm::blob_sync {

namespace {
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string_view blob_file_key(std::string_view name) {
  if (name.ends_with(kUploadingSuffix)) return name.substr(0, name.size() - kUploadingSuffix.size());
  constexpr std::size_t kHashLength = 64;
  const std::size_t last = name.rfind(kTmpMarker);
  // A missing marker gives npos, which never equals 64, so such a name falls through and is
  // returned whole.
  if (last == kHashLength) {
    const std::string_view prefix = name.substr(0, kHashLength);
    if (std::all_of(prefix.begin(), prefix.end(), is_hex_digit)) return prefix;
  }
  return name;
}

}  // namespace qm::blob_sync
