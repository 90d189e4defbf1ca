/*
 * Reads a time limit from the environment and picks the key that a provider request is sent with.
 */
#include "src/commands/providers/request_inputs.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "src/db/catalog/provider_key.h"

namespace qm::commands::providers {

std::chrono::milliseconds time_limit_from_env(const char* name, std::chrono::milliseconds fallback) {
  const char* env = std::getenv(name);
  if (!env || !*env) return fallback;
  long long ms = 0;
  auto [end, ec] = std::from_chars(env, env + std::strlen(env), ms);
  // The whole text must be a number: "250" gives 250 ms, while "250ms", " 250", "0", "-5" and a
  // value too large for long long give the fallback.
  if (ec != std::errc() || *end != '\0' || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

std::optional<std::string> stored_key_for(commands::Call& call, const std::string& provider_type,
                                          const std::optional<std::string>& base_url,
                                          const std::optional<std::string>& given) {
  auto& st = app_state(call);
  return catalog::resolve_provider_key(*st.db.main->acquire(), {provider_type, base_url, std::nullopt, std::nullopt},
                                       given);
}

}  // namespace qm::commands::providers
