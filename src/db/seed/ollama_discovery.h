#pragma once
// The models of a running local Ollama server, written as model rows of the Ollama provider.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/llm/model_list.h"

namespace qm::db { class Connection; }
namespace qm::catalog { struct Provider; }

namespace qm::seed {

// The log target of every line the seed writes.
inline constexpr std::string_view kSeedLogTarget = "quillmere_desktop_lib::db::seed";

// The endpoint of a local Ollama server on its default port.
inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://127.0.0.1:11434";

// How long the start-up probe may take in all. A server that accepts the connection and never
// answers must not hold up start-up.
inline constexpr std::chrono::milliseconds kOllamaProbeLimit{5000};

// "<base>/api/tags" (no doubled slash).
std::string ollama_tags_url(std::string_view base_url);

// Asks the server for its models: one GET, no retry. The error is the transport, status or
// decode failure as text.
using OllamaModelList = std::expected<std::vector<llm::ModelListEntry>, std::string>;
OllamaModelList fetch_ollama_model_list(std::string_view base_url,
                                        std::chrono::milliseconds limit = kOllamaProbeLimit);

// True when the provider has a live model (the seed then leaves its models alone).
bool provider_has_live_model(db::Connection& conn, const std::string& provider_id);

enum class ModelStep { Skipped, Done };

// The model step of the seed: skipped when the provider already has a live model; otherwise
// writes up to ten of the models the probe found. `probed` is the answer of a probe the caller
// made before its transaction (a probe may wait seconds and must not hold the write lock);
// without one the server is probed here. A probe failure is only logged; database errors are
// thrown.
ModelStep seed_ollama_models(db::Connection& conn, const catalog::Provider& provider,
                             std::optional<OllamaModelList> probed,
                             std::chrono::milliseconds limit = kOllamaProbeLimit);

}  // namespace qm::seed
