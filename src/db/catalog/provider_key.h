#pragma once
// The API key a request to a provider sends. The interface only ever sees a provider's key
// masked, so what it sends back (with a message, a connection check or a model-list fetch) is
// the masked text or nothing; the key stored for the provider stands for it. A key the user
// typed in full is used as given.

#include <optional>
#include <string>

namespace qm::db {
class Connection;
}

namespace qm::catalog {

// Which provider a request speaks to, as the page names it.
struct ProviderKeyChoice {
  std::string provider_type;
  std::optional<std::string> base_url;
  std::optional<std::string> model_db_id;   // the chosen model's row, when the page sent it
  std::optional<std::string> assistant_id;  // the chosen assistant, whose model names the provider
};

// `given` unless it is absent, empty or the masked form of the stored key; then the stored key
// of the provider: the provider of the chosen model (or the assistant's model), else the first
// live provider of the type whose stored key matches the mask (any key when none was given).
// A stored key only goes to its own provider's endpoint: the request's base URL must be the
// provider's (an empty one counts as none). Read failures keep `given`.
std::optional<std::string> resolve_provider_key(db::Connection& conn, const ProviderKeyChoice& choice,
                                                const std::optional<std::string>& given);

}  // namespace qm::catalog
