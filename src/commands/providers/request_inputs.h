#pragma once
// The provider, model, preset and capabilities commands use the helpers shared by every command family.

#include <chrono>
#include <optional>
#include <string>

#include "src/commands/common.h"

namespace qm::commands::providers {

// A request's time limit: `fallback`, or a positive whole number of milliseconds that tests
// set in the environment variable `name` (read by the caller once, at first use).
std::chrono::milliseconds time_limit_from_env(const char* name, std::chrono::milliseconds fallback);

// The key a connection check or model-list fetch sends: `given`, unless it is absent, empty or
// the masked form of the key stored for a provider of this type and endpoint (the page is only
// ever shown keys masked); then that stored key.
std::optional<std::string> stored_key_for(commands::Call& call, const std::string& provider_type,
                                          const std::optional<std::string>& base_url,
                                          const std::optional<std::string>& given);

}  // namespace qm::commands::providers
