#pragma once
// The default data every start makes sure of: the self user, the local Ollama provider and
// its models, the default prompts and, on a first start, the default permission mode.

#include "src/db/seed/ollama_discovery.h"

namespace qm::db { class Connection; }

namespace qm::seed {

// Runs the seed to completion on the synced database, every write in one transaction (the
// Ollama probe runs before it): after a failure or a crash at any point nothing of the run
// stays, and the next start seeds from the same state. Database errors are thrown (start-up
// treats them as fatal); an Ollama server that does not answer only produces warnings.
// `probe_ollama` asks the local Ollama server for its models when the seed writes them.
void seed_default_data(db::Connection& conn, const OllamaProbe& probe_ollama);

}  // namespace qm::seed
