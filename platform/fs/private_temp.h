#pragma once
// A folder of this process's own under the shared temporary folder. A fixed name there could
// be planted by another user beforehand, so the name is unpredictable and the folder is made
// anew with mode 0700.

#include <filesystem>
#include <string_view>

namespace qm::fsys {

// Makes "<temporary folder>/<prefix>-XXXXXX" (the temporary folder is /tmp when the system
// names none) and returns it; empty when it could not be made.
std::filesystem::path make_private_temp_folder(std::string_view prefix);

}  // namespace qm::fsys
