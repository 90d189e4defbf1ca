#pragma once
// Names in the container's "blobs" folder: a blob is named by its content hash alone; a write
// in progress carries ".tmp-" and more text after the hash.

#include <string_view>

namespace qm::blob_sync {

inline constexpr std::string_view kBlobsFolder = "blobs";
inline constexpr std::string_view kTmpMarker = ".tmp-";
inline constexpr std::string_view kUploadingSuffix = ".tmp-uploading";

// The content hash a file of the folder stands for: the name without ".tmp-uploading"; else,
// when the last ".tmp-" begins at byte 64 after 64 hexadecimal digits (either case), those 64
// bytes; else the whole name.
std::string_view blob_file_key(std::string_view name);

}  // namespace qm::blob_sync
