#pragma once
// The seed's probe of the local Ollama server: the agent runtime's model-list request, in the
// form the seed writes.

#include <chrono>

#include "src/db/seed/ollama_discovery.h"

namespace qm::app {

// How long the start-up probe may take in all. A server that accepts the connection and never
// answers must not hold up start-up.
inline constexpr std::chrono::milliseconds kOllamaProbeLimit{5000};

// Each call asks the server once, ended at `limit` or at exit (the application token).
seed::OllamaProbe ollama_seed_probe(std::chrono::milliseconds limit = kOllamaProbeLimit);

}  // namespace qm::app
