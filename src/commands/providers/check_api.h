#pragma once
// The provider connection check: a short test completion with the configuration as typed,
// bounded by a time limit, answered with whether it worked and how long it took.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent-core/providers/model_choice.h"
#include "src/commands/call.h"

namespace qm::commands::providers {

struct ConnectionTestResult {
  bool success = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;
  nlohmann::ordered_json to_json() const;
};

// 30 s. Tests may shorten it with QUILLMERE_TEST_CHECK_API_LIMIT_MS, read once at first use
// (the error text stays the 30-second one).
std::chrono::milliseconds check_api_time_limit();

// Fails (throws) only when the client cannot be built: "Unknown provider: …", "… API key
// required" and the like. Every failure of the test request itself is an unsuccessful result.
ConnectionTestResult check_provider_api(const qm::providers::ModelChoice& model);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler check_provider_api;
}  // namespace ipc

}  // namespace qm::commands::providers
