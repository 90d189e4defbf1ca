#pragma once
// The files this process's standard output and standard error are written to, when they are
// regular files (a caller that redirected them with `> file`). Pipes, terminals and devices
// give nothing.

#include <filesystem>
#include <vector>

namespace qm::proc {

// Each path once, in the order standard output, standard error; a file that has been removed
// or replaced since it was opened is left out.
std::vector<std::filesystem::path> standard_stream_files();

}  // namespace qm::proc
