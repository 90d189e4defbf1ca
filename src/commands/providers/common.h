#pragma once
// The provider, model, preset and capabilities commands use the helpers shared by every command family.

#include <chrono>

#include "src/commands/common.h"

namespace qm::commands::providers {

// A request's time limit: `fallback`, or a positive whole number of milliseconds that tests
// set in the environment variable `name` (read by the caller once, at first use).
std::chrono::milliseconds time_limit_from_env(const char* name, std::chrono::milliseconds fallback);

}  // namespace qm::commands::providers
