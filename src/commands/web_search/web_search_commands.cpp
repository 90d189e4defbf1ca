/*
 * Lists the search engines, runs a web search and picks keywords from a text, turning each result
 * into JSON. The list and the search ask the same function for the default engine, so the one
 * marked is_default is the one used when no provider is named.
 */
#include "src/commands/web_search/web_search_commands.h"

#include <algorithm>

#include "platform/runtime/jobs.h"
#include "platform/text/ascii.h"
#include "src/db/catalog/settings.h"
#include "src/llm/tools/web_search_tool.h"
#include "src/web_search/search.h"

namespace qm::commands::web_search_commands {

nlohmann::ordered_json get_search_providers(commands::Call&) {
  const web_search::Engine preferred = catalog::default_search_provider();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (web_search::Engine e : web_search::kEngines)
    out.push_back({{"id", std::string(catalog::to_text(e))},
                   {"name", std::string(web_search::engine_name(e))},
                   {"is_default", e == preferred}});
  return out;
}

nlohmann::ordered_json perform_web_search(commands::Call& call) {
  const auto query = call.arg<std::string>("query");
  const auto max_results = call.opt_arg<std::uint64_t>("maxResults");
  const auto provider = call.opt_arg<std::string>("provider");
  web_search::Engine engine = catalog::default_search_provider();
  // An unknown name is refused instead of falling back to the default engine.
  if (provider) {
    auto parsed = catalog::parse_search_provider(*provider);
    if (!parsed) throw CommandError("Unknown search provider: " + *provider);
    engine = *parsed;
  }
  // Trimmed before the test, so that a query of blanks is refused before a search starts.
  const std::string trimmed(text::trim_ascii(query));
  if (trimmed.empty()) throw CommandError("Search query is empty");
  // The minimum is taken in 64 bits before narrowing, so a huge value cannot wrap: 1000 becomes
  // 50.
  const std::size_t limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(max_results.value_or(web_search::kDefaultMaxResults), web_search::kMaxResultsLimit));
  // The program's exit ends a search in flight.
  auto found = web_search::search_web(trimmed, engine, limit, llm::search_page_sources(), rt::app_jobs().token().child());
  if (!found) throw CommandError(found.error());
  return found->to_json();
}

nlohmann::ordered_json extract_search_keywords(commands::Call& call) {
  return web_search::extract_search_keywords(call.arg<std::string>("userInput"));
}

}  // namespace qm::commands::web_search_commands
