#pragma once
// Web search results, fetch results and the links (message_contexts) that tie fetched
// documents to messages.

#include <optional>
#include <string>
#include <vector>

#include "src/db/conversations/common.h"
#include "src/db/conversations/records.h"
#include "src/db/sqlite/db.h"

namespace qm::db {

// The fetch-result column list shared by every query on fetch_results.
inline constexpr const char* kFetchResultColumns =
    "id, source_type, source_id, url, title, description, storage_path, content_type, "
    "original_mime, status, error, keywords, headings, original_size, processed_size, "
    "favicon_url, content_hash, created_at, updated_at";

SearchResult load_search_result(Connection& conn, const std::string& id);  // "Search result not found: {id}"
std::vector<SearchResult> load_message_search_results(Connection& conn, const std::string& message_id);
FetchResult load_fetch_result(Connection& conn, const std::string& id);  // "Fetch result not found: {id}"
// Live fetch results linked to the message by live links, in link order.
std::vector<FetchResult> load_message_fetch_results(Connection& conn, const std::string& message_id);
// The message's search results and resolvable fetch-result links, by (display_order,
// created_at); ties: search results first.
std::vector<ContextEnrichment> load_message_contexts(Connection& conn, const std::string& message_id);

enum class ContextKind { FetchResult };

// Links a context to a message (display order 0 when not given). Linking a live pair again
// keeps the first link; a pair whose link was soft-deleted is linked again (revived).
void link_message_context(Connection& conn, const std::string& message_id, ContextKind kind,
                          const std::string& context_id, std::optional<std::int32_t> display_order);

FetchResult read_fetch_result_row(const Row& row);
std::vector<FetchResult> collect_fetch_results(const std::vector<Row>& rows);
std::vector<SearchResult> collect_search_results(const std::vector<Row>& rows);

}  // namespace qm::db
