/*
 * Reads a time limit from the environment, falling back on unusable values.
 */
#include "src/commands/providers/common.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qm::commands::providers {

std::chrono::milliseconds time_limit_from_env(const char* name, std::chrono::milliseconds fallback) {
  const char* env = std::getenv(name);
  if (!env || !*env) return fallback;
  long long ms = 0;
  auto [end, ec] = std::from_chars(env, env + std::strlen(env), ms);
  // The whole text must be a number: "1500" gives 1500 ms, while "1500ms", "0" and "-5" give the
  // fallback.
  if (ec != std::errc() || *end != '\0' || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace qm::commands::providers
