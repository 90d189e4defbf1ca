#pragma once

#include <filesystem>
#include <optional>

namespace qm::web_fetch {

// Finds the external headless fetch program "obscura": the path named by
// QUILLMERE_OBSCURA_PATH, else next to the running executable, else on PATH. Never fails.
std::optional<std::filesystem::path> find_obscura_binary();

}  // namespace qm::web_fetch
