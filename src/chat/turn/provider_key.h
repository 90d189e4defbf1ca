#pragma once
// The API key a chat turn sends. The interface only ever sees a provider's key masked, so what
// it sends back with a message is the masked text or nothing; the turn then uses the key stored
// for the provider. A key the user typed in full is used as given.

#include <optional>
#include <string>

namespace qm::db {
class Connection;
}

namespace qm::chat {

// Which provider a turn speaks to, as the chat request names it.
struct TurnProviderChoice {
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
std::optional<std::string> resolve_turn_api_key(db::Connection& conn, const TurnProviderChoice& choice,
                                                const std::optional<std::string>& given);

}  // namespace qm::chat
