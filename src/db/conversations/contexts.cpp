#include "src/db/conversations/contexts.h"

#include <algorithm>
#include <utility>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/row_read.h"

namespace qm::db {
namespace {
using namespace rowread;

constexpr const char* kSearchResultCols =
    "SELECT id, message_id, query, engine, total_results, display_order, searched_at, created_at "
    "FROM search_results WHERE search_results.deleted_at IS NULL";

SearchResult read_search_result_row(const Row& r) {
  return {text(r, "id"),         text(r, "message_id"),  text(r, "query"),
          text(r, "engine"),     opt_i64(r, "total_results"), i32(r, "display_order"),
          text(r, "searched_at"), text(r, "created_at")};
}

}  // namespace

FetchResult read_fetch_result_row(const Row& r) {
  FetchResult f;
  f.id = text(r, "id");
  f.source_type = text(r, "source_type");
  f.source_id = opt_text(r, "source_id");
  f.url = text(r, "url");
  f.title = opt_text(r, "title");
  f.description = opt_text(r, "description");
  f.storage_path = text(r, "storage_path");
  f.content_type = text(r, "content_type");
  f.original_mime = opt_text(r, "original_mime");
  f.status = text_or(r, "status", "pending");
  f.error = opt_text(r, "error");
  f.keywords = opt_text(r, "keywords");
  f.headings = opt_text(r, "headings");
  f.original_size = opt_i64(r, "original_size");
  f.processed_size = opt_i64(r, "processed_size");
  f.favicon_url = opt_text(r, "favicon_url");
  f.content_hash = opt_text(r, "content_hash");
  f.created_at = text(r, "created_at");
  f.updated_at = text(r, "updated_at");
  return f;
}

std::vector<FetchResult> collect_fetch_results(const std::vector<Row>& rows) {
  return rowread::collect<FetchResult>(rows, read_fetch_result_row);
}

std::vector<SearchResult> collect_search_results(const std::vector<Row>& rows) {
  return rowread::collect<SearchResult>(rows, read_search_result_row);
}

SearchResult load_search_result(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string(kSearchResultCols) + " AND id = ?", id);
  if (!row) throw StoreError::not_found("Search result not found: " + id);
  return read_search_result_row(*row);
}

std::vector<SearchResult> load_message_search_results(Connection& conn, const std::string& message_id) {
  return collect_search_results(conn.query(
      std::string(kSearchResultCols) + " AND message_id = ? ORDER BY display_order, created_at",
      message_id));
}

FetchResult load_fetch_result(Connection& conn, const std::string& id) {
  auto row = conn.query_opt(std::string("SELECT ") + kFetchResultColumns +
                                " FROM fetch_results WHERE fetch_results.deleted_at IS NULL AND id = ?",
                            id);
  if (!row) throw StoreError::not_found("Fetch result not found: " + id);
  return read_fetch_result_row(*row);
}

std::vector<FetchResult> load_message_fetch_results(Connection& conn, const std::string& message_id) {
  return collect_fetch_results(conn.query(
      "SELECT f.id, f.source_type, f.source_id, f.url, f.title, f.description, f.storage_path, "
      "f.content_type, f.original_mime, f.status, f.error, f.keywords, f.headings, "
      "f.original_size, f.processed_size, f.favicon_url, f.content_hash, f.created_at, "
      "f.updated_at\n"
      "  FROM fetch_results f\n"
      "  JOIN message_contexts mc ON mc.context_id = f.id AND mc.context_type = 'fetch_result'\n"
      " WHERE mc.deleted_at IS NULL AND f.deleted_at IS NULL AND mc.message_id = ?\n"
      " ORDER BY mc.display_order, mc.created_at",
      message_id));
}

std::vector<ContextEnrichment> load_message_contexts(Connection& conn, const std::string& message_id) {
  std::vector<std::pair<OrderKey, ContextEnrichment>> entries;
  for (auto& s : load_message_search_results(conn, message_id))
    entries.push_back({{s.display_order, s.created_at}, {s}});
  auto links = conn.query(
      "SELECT context_type, context_id, display_order FROM message_contexts "
      "WHERE message_contexts.deleted_at IS NULL AND message_id = ? "
      "ORDER BY display_order, created_at",
      message_id);
  for (const Row& link : links) {
    if (text(link, "context_type") != "fetch_result") continue;
    try {
      FetchResult f = load_fetch_result(conn, text(link, "context_id"));
      std::string created = f.created_at;
      entries.push_back({{i32(link, "display_order"), std::move(created)}, {std::move(f)}});
    } catch (const std::exception&) {
      // A link whose document is gone (or unreadable) is left out; the rest still shows.
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ContextEnrichment> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

void link_message_context(Connection& conn, const std::string& message_id, ContextKind,
                          const std::string& context_id, std::optional<std::int32_t> display_order) {
  const std::string now = qm::now_rfc3339();
  // The natural key (message, type, context) also covers soft-deleted links: such a link is
  // brought back with the new order instead of the call succeeding while nothing shows.
  conn.execute(
      "INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, "
      "created_at, updated_at)\n"
      "VALUES (?1, ?2, 'fetch_result', ?3, ?4, ?5, ?5)\n"
      "ON CONFLICT(message_id, context_type, context_id) DO UPDATE SET\n"
      "  deleted_at = NULL, display_order = excluded.display_order,\n"
      "  created_at = excluded.created_at, updated_at = excluded.updated_at\n"
      "  WHERE message_contexts.deleted_at IS NOT NULL",
      qm::uuid_v7(), message_id, context_id, display_order.value_or(0), now);
}

}  // namespace qm::db
