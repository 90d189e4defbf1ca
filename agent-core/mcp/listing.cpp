// The listings: one bounded page walk behind tools/list, resources/list and
// resources/templates/list.

#include <unordered_set>

#include "agent-core/mcp/client.h"
#include "platform/log/log.h"

namespace qm::mcp {
namespace {

constexpr const char* kListing = "quillmere_agent_core::mcp::listing";

// Holds what one request brought back, with the items already checked by page_fetch. An unset
// next_cursor marks the last page.
struct Page {
  std::vector<Json> items;
  std::optional<std::string> next_cursor;
};
// An unset stop means the server's listing ended by itself. A set one means the walk was cut, so
// items may be incomplete.
struct Collected {
  std::vector<Json> items;
  std::optional<ListingStopReason> stop;
};

using FetchPage = std::function<McpResult<Page>(const std::optional<std::string>& cursor)>;

// Follows the server's cursors within the limits; the checks run in this order: items,
// absent cursor, cursor size, repeated cursor, page count.
McpResult<Collected> collect_pages(const FetchPage& fetch) {
  Collected out;
  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen;
  for (std::size_t pages = 1;; ++pages) {
    auto page = fetch(cursor);
    // A failure on a later page also drops the items of the pages before it. The limits below
    // behave differently: they end the walk as a success and keep what was gathered.
    if (!page) return std::unexpected(page.error());
    for (auto& item : page->items) out.items.push_back(std::move(item));
    // Trimming and flagging are decided separately. If the limit were 100, then 100 items without
    // a cursor would be a complete listing and stop would stay unset, while 100 items with a
    // cursor, or 103 without one, would keep 100 and report ItemLimit.
    if (out.items.size() >= kMaxListingItems) {
      const bool exact_end = out.items.size() == kMaxListingItems && !page->next_cursor;
      out.items.resize(kMaxListingItems);
      if (!exact_end) out.stop = ListingStopReason::ItemLimit;
      return out;
    }
    if (!page->next_cursor) return out;
    if (page->next_cursor->size() > kMaxCursorBytes) {
      out.stop = ListingStopReason::OversizedCursor;
      return out;
    }
    // The set remembers each cursor followed so far, so a longer loop such as A, B, A is caught as
    // well as a cursor that repeats at once.
    if (!seen.insert(*page->next_cursor).second) {
      out.stop = ListingStopReason::RepeatedCursor;
      return out;
    }
    // This point is reached only when the server offers yet another page, so a listing that ends
    // exactly on the last permitted page is not marked as cut.
    if (pages >= kMaxListingPages) {
      out.stop = ListingStopReason::PageLimit;
      return out;
    }
    cursor = std::move(page->next_cursor);
  }
}

void warn_listing_stopped(std::string_view kind, std::string_view server, std::optional<ListingStopReason> stop,
                          std::size_t kept) {
  if (!stop) return;
  log::warn(kListing, "MCP server '{}' {} listing stopped early ({}); keeping {} item(s)", server, kind,
            to_string(*stop), kept);
}

// One page of `method`; `key` names the item list, `required` the text member each item must have.
FetchPage page_fetch(const McpClient& client, std::string method, std::string key, std::string required,
                     RequestOptions options, const CancellationToken& token) {
  // The client and the token are captured by reference, the rest by copy, so the returned function
  // must not outlive those two. The listing functions below pass it straight to collect_pages,
  // which has finished with it when it returns.
  return [&client, method, key, required, options, &token](const std::optional<std::string>& cursor) -> McpResult<Page> {
    Json params = Json::object();
    // The first request leaves the key out altogether. An empty string from the server still
    // counts as a cursor and is sent back.
    if (cursor) params["cursor"] = *cursor;
    auto result = client.request(method, std::move(params), options, token);
    if (!result) return std::unexpected(result.error());
    const Json& r = *result;
    auto unexpected = [] { return std::unexpected(McpError::make("Unexpected response type")); };
    if (!r.is_object()) return unexpected();
    auto items = r.find(key);
    if (items == r.end() || !items->is_array()) return unexpected();
    Page page;
    page.items.reserve(items->size());
    for (auto& item : *items) {
      // One bad item refuses the page, and through collect_pages the whole listing. The contains
      // test has to come before the index, because operator[] on a const Json has undefined
      // behaviour for a missing key.
      if (!item.is_object() || !item.contains(required) || !item[required].is_string()) return unexpected();
      page.items.push_back(std::move(item));
    }
    // A null nextCursor ends the listing just as an absent one does; any other type that is not a
    // string is an error.
    if (auto next = r.find("nextCursor"); next != r.end() && !next->is_null()) {
      if (!next->is_string()) return unexpected();
      page.next_cursor = next->get<std::string>();
    }
    return page;
  };
}

// Optional members are read leniently: a wrong type counts as absent and does not fail the item.
std::optional<std::string> text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The name is read without a check because page_fetch has already required it to be a string.
// Moving raw must stay the last step, since the fields before it are read from raw.
McpTool to_tool(Json raw) {
  McpTool t;
  t.name = raw["name"].get<std::string>();
  t.description = text(raw, "description");
  if (auto s = raw.find("inputSchema"); s != raw.end() && s->is_object()) t.input_schema = *s;
  t.raw = std::move(raw);
  return t;
}

McpResource to_resource(Json raw) {
  McpResource r;
  r.uri = raw["uri"].get<std::string>();
  // A missing name becomes an empty string, while a missing description or MIME type stays unset.
  r.name = text(raw, "name").value_or("");
  r.description = text(raw, "description");
  r.mime_type = text(raw, "mimeType");
  r.raw = std::move(raw);
  return r;
}

// Relies on page_fetch having been given "uriTemplate" as the required member, as to_resource
// relies on "uri".
McpResourceTemplate to_template(Json raw) {
  McpResourceTemplate r;
  r.uri_template = raw["uriTemplate"].get<std::string>();
  r.name = text(raw, "name").value_or("");
  r.description = text(raw, "description");
  r.mime_type = text(raw, "mimeType");
  r.raw = std::move(raw);
  return r;
}

McpResult<std::vector<McpTool>> list_tools(const McpClient& client, std::string_view label,
                                           const RequestOptions& options, const CancellationToken& token) {
  auto collected = collect_pages(page_fetch(client, "tools/list", "tools", "name", options, token));
  if (!collected) return std::unexpected(collected.error().wrap("Failed to list tools from MCP server"));
  warn_listing_stopped("tool", label, collected->stop, collected->items.size());
  std::vector<McpTool> tools;
  tools.reserve(collected->items.size());
  for (auto& item : collected->items) tools.push_back(to_tool(std::move(item)));
  return tools;
}

}  // namespace

McpResult<std::vector<McpTool>> list_server_tools(const McpClient& client, std::string_view label,
                                                  const CancellationToken& token) {
  // Only the timeout is set here; the other options keep their defaults.
  RequestOptions options;
  options.timeout = client.limits().listing_request_timeout;
  return list_tools(client, label, options, token);
}

McpResult<std::vector<McpTool>> list_server_tools_with_timeout(const McpClient& client, std::string_view label,
                                                               const McpCallLimits& limits,
                                                               const CancellationToken& token) {
  // Here the caller's call limits replace the client's listing timeout. The same options go with
  // the request for each page.
  RequestOptions options;
  options.timeout = limits.request_timeout;
  options.max_total = limits.max_total_duration;
  options.reset_on_progress = limits.reset_on_progress;
  return list_tools(client, label, options, token);
}

// The presence of the key decides, not its value, so an empty object or even null under
// "resources" counts as support.
bool server_supports_resources(const McpClient& client) {
  if (!client) return false;
  const Json& caps = client.server_info().capabilities;
  return caps.is_object() && caps.contains("resources");
}

// Errors are logged and not returned. A failed half leaves its list empty, which a caller cannot
// tell from a server that has nothing to list.
McpResourceListing list_server_resources(const McpClient& client, std::string_view label,
                                         const CancellationToken& token) {
  McpResourceListing out;
  if (!server_supports_resources(client)) return out;
  RequestOptions options;
  options.timeout = client.limits().listing_request_timeout;
  auto resources = collect_pages(page_fetch(client, "resources/list", "resources", "uri", options, token));
  if (!resources) {
    log::warn(kListing, "⚠️ Listing resources of '{}' failed: {}", label,
              resources.error().wrap("Failed to list resources from MCP server").full());
  } else {
    warn_listing_stopped("resource", label, resources->stop, resources->items.size());
    for (auto& item : resources->items) out.resources.push_back(to_resource(std::move(item)));
  }
  // Templates are asked for even if the resource listing failed, since the two halves are
  // independent. A failure here is logged only at debug level.
  auto templates = collect_pages(
      page_fetch(client, "resources/templates/list", "resourceTemplates", "uriTemplate", options, token));
  if (!templates) {
    log::debug(kListing, "Listing resource templates of '{}' failed: {}", label,
               templates.error().wrap("Failed to list resource templates from MCP server").full());
  } else {
    warn_listing_stopped("resource template", label, templates->stop, templates->items.size());
    for (auto& item : templates->items) out.templates.push_back(to_template(std::move(item)));
  }
  return out;
}

}  // namespace qm::mcp
