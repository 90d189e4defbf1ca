#pragma once
// The interface's web-search commands: the engines on offer, one search, and search words
// from a text without a model. None of them uses the managed state.

#include <nlohmann/json.hpp>

#include "src/commands/call.h"

namespace qm::commands::web_search_commands {

// [{id, name, is_default}] for the four engines in enumeration order; the default is the one
// the time zone gives (the command has no state to read the setting from).
nlohmann::ordered_json get_search_providers(commands::Call& call);
// {query, results, total_results, searched_at, provider}; maxResults 10 when absent, at most 50.
nlohmann::ordered_json perform_web_search(commands::Call& call);
// The keywords as one text.
nlohmann::ordered_json extract_search_keywords(commands::Call& call);

}  // namespace qm::commands::web_search_commands
