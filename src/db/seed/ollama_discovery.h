#pragma once
// The models of a running local Ollama server, written as model rows of the Ollama provider.
// The seed does not ask the server itself: its caller hands it a probe that does.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::db { class Connection; }
namespace qm::catalog { struct Provider; }

namespace qm::seed {

// The log target of every line the seed writes.
inline constexpr std::string_view kSeedLogTarget = "quillmere_desktop_lib::db::seed";

// The endpoint of a local Ollama server on its default port.
inline constexpr std::string_view kDefaultOllamaBaseUrl = "http://127.0.0.1:11434";

// A chat model the local server offers, as the seed writes it.
struct LocalModel {
  std::string model_id;  // the server's own name of the model
  std::string name;      // display name
  std::optional<std::string> description;
};

// The server's chat models in its order, or why it could not be asked (as text).
using OllamaModelList = std::expected<std::vector<LocalModel>, std::string>;

// Asks the server at `base_url` for its models. It may wait (bounded by the prober), so the
// seed calls it outside its transaction whenever it can.
using OllamaProbe = std::function<OllamaModelList(const std::string& base_url)>;

// True when the provider has a live model (the seed then leaves its models alone).
bool provider_has_live_model(db::Connection& conn, const std::string& provider_id);

enum class ModelStep { Skipped, Done };

// The model step of the seed: skipped when the provider already has a live model; otherwise
// writes up to ten of the models the probe found. `probed` is the answer of a probe the caller
// made before its transaction (a probe may wait seconds and must not hold the write lock);
// without one the server is asked here through `probe`. A probe failure is only logged;
// database errors are thrown.
ModelStep seed_ollama_models(db::Connection& conn, const catalog::Provider& provider,
                             std::optional<OllamaModelList> probed, const OllamaProbe& probe);

}  // namespace qm::seed
