/*
 * Asks MCP servers for their prompts, and for one prompt filled in with its arguments, turning
 * loosely typed JSON answers into plain structs and those back into JSON for the caller. A listing
 * goes from stored rows to a connection held by the manager and then through a loop of paged
 * requests. A server that cannot be connected or listed is logged and skipped, so the others still
 * appear, while fetching a single prompt throws on failure. The ipc handlers read the call's
 * arguments and hand them to the functions of the same name one namespace up.
 */
#include "src/commands/mcp/prompts.h"

#include <set>
#include <stdexcept>

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/path_checks.h"
#include "agent-core/mcp/results.h"
#include "platform/runtime/jobs.h"
#include "src/commands/common.h"
#include "src/db/catalog/tools.h"
#include "src/mcp/log_targets.h"
#include "src/mcp/manager.h"
#include "src/services/logger.h"

namespace qm::commands::mcp_prompts {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Each call starts its own time limit, so in list_mcp_prompts the connect and the listing that
// follows it do not share one budget. Being a child of the jobs' token, it also ends when that is
// cancelled.
rt::CancellationToken connect_token() {
  return rt::app_jobs().token().child(rt::deadline_in(mcp::McpManager::kConnectTimeLimit));
}

mcp::McpManager& manager(state::AppState& st) {
  if (!st.mcp_manager) throw std::runtime_error("MCP manager is not available");
  return *st.mcp_manager;
}

// A missing key and a value of another type, such as null or a number, both give nullopt, so an
// ill-formed field from a server does not throw here.
std::optional<std::string> opt_text(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A prompt without a usable name is kept with an empty one rather than dropped; entries of its
// argument list that are not objects are left out.
PromptSummary summary_of(const json& p) {
  PromptSummary s;
  s.name = opt_text(p, "name").value_or("");
  s.title = opt_text(p, "title");
  s.description = opt_text(p, "description");
  if (auto args = p.find("arguments"); args != p.end() && args->is_array()) {
    for (const auto& a : *args) {
      if (!a.is_object()) continue;
      PromptArgumentSummary arg;
      arg.name = opt_text(a, "name").value_or("");
      arg.title = opt_text(a, "title");
      arg.description = opt_text(a, "description");
      auto req = a.find("required");
      // The type is tested before the value is read, because get<bool> throws on anything else. A
      // "required" of 1 or "true" therefore counts as false.
      arg.required = req != a.end() && req->is_boolean() && req->get<bool>();
      s.arguments.push_back(std::move(arg));
    }
  }
  return s;
}

ordered_json text_or_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); }

}  // namespace

mcp::McpResult<std::vector<PromptSummary>> list_server_prompts(const mcp::McpClient& client,
                                                               const std::string& server_name,
                                                               const mcp::CancellationToken& token) {
  std::vector<PromptSummary> out;
  // Cursors already followed; a server that hands out the same one twice would otherwise keep the
  // loop going round until another limit ended it.
  std::set<std::string> seen;
  std::optional<std::string> cursor;
  std::optional<mcp::ListingStopReason> stop;
  mcp::RequestOptions options;
  options.timeout = client.limits().listing_request_timeout;
  for (std::size_t page = 0;; ++page) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto answer = client.request("prompts/list", std::move(params), options, token);
    // A failed page gives up the whole listing, including the pages already gathered, unlike the
    // limits below, which keep them.
    if (!answer) return std::unexpected(answer.error().wrap("Failed to list prompts from MCP server"));
    if (auto items = answer->find("prompts"); items != answer->end() && items->is_array()) {
      for (const auto& p : *items) {
        // Tested before the push, so the list never grows past the limit. The break leaves only
        // the inner loop; the test of stop after it ends the paging.
        if (out.size() == mcp::kMaxListingItems) {
          stop = mcp::ListingStopReason::ItemLimit;
          break;
        }
        if (p.is_object()) out.push_back(summary_of(p));
      }
    }
    if (stop) break;
    // A nextCursor that is absent or not a string marks the last page. A listing that ends exactly
    // at the item limit thus counts as complete and logs no warning.
    cursor = opt_text(*answer, "nextCursor");
    if (!cursor) break;
    // These limits matter only when the server offers another page. Pages count from zero, so page
    // + 1 is the number of requests made so far. The insert comes last, so an oversized cursor is
    // never stored; with cursors a, b, a the third insert fails and the loop stops after three
    // pages.
    if (out.size() == mcp::kMaxListingItems) stop = mcp::ListingStopReason::ItemLimit;
    else if (page + 1 == mcp::kMaxListingPages) stop = mcp::ListingStopReason::PageLimit;
    else if (cursor->size() > mcp::kMaxCursorBytes) stop = mcp::ListingStopReason::OversizedCursor;
    else if (!seen.insert(*cursor).second) stop = mcp::ListingStopReason::RepeatedCursor;
    if (stop) break;
  }
  if (stop)
    log::warn(mcp::kCommandsTarget, "MCP server '{}' prompt listing stopped early ({})", server_name,
              mcp::to_string(*stop));
  return out;
}

std::vector<ServerPrompts> list_mcp_prompts(state::AppState& st, const std::vector<std::string>& server_ids) {
  std::vector<ServerPrompts> out;
  if (server_ids.empty()) return out;
  std::vector<catalog::ToolRecord> rows;
  try {
    rows = catalog::load_tools_by_ids(*synced(st), server_ids);
  } catch (const std::exception& e) {
    // Only the message survives: callers see a plain runtime_error whatever the store threw.
    throw std::runtime_error(e.what());
  }
  for (const auto& row : rows) {
    // Rows of other kinds and disabled servers are passed over without a log line. The manager is
    // asked for after this test, so a missing one is an error only when some row needs it.
    if (row.type != "mcp" || !row.is_enabled) continue;
    auto conn = manager(st).ensure_connected(row, connect_token());
    if (!conn) {
      log::warn(mcp::kCommandsTarget, "⚠️ Prompts unavailable for '{}': {}", row.name, conn.error().full());
      continue;
    }
    if (!mcp::server_supports_prompts(conn->peer)) continue;
    auto prompts = list_server_prompts(conn->peer, row.name, connect_token());
    if (!prompts) {
      log::warn(mcp::kCommandsTarget, "⚠️ Listing prompts of '{}' failed: {}", row.name, prompts.error().full());
      continue;
    }
    if (prompts->empty()) continue;
    out.push_back(ServerPrompts{row.id, row.name, std::move(*prompts)});
  }
  return out;
}

std::string get_mcp_prompt(state::AppState& st, const std::string& server_id, const std::string& name,
                           const std::map<std::string, std::string>& arguments) {
  catalog::ToolRecord row = catalog::load_tool(*synced(st), server_id);
  auto conn = manager(st).ensure_connected(row, connect_token());
  if (!conn) throw std::runtime_error(conn.error().full());
  // The check stands before fetch_prompt, so refused arguments are not sent with the prompt
  // request.
  if (auto reason = mcp::check_prompt_arguments(arguments, mcp::gate_path_policy()))
    throw std::runtime_error("Blocked: " + *reason);
  // The connection's limits are handed over as a whole or not at all, and request_timeout alone
  // decides which.
  std::optional<mcp::McpCallLimits> limits;
  if (conn->limits.request_timeout) limits = conn->limits;
  const auto target = mcp::tool_connection(conn->peer, row.name, limits);
  std::optional<std::map<std::string, std::string>> args;
  if (!arguments.empty()) args = arguments;
  // Bounded by the server's own limits (none when it has none) and by exit.
  auto result = mcp::fetch_prompt(target, name, args, rt::app_jobs().token().child());
  if (!result) throw std::runtime_error("Failed to get prompt from MCP server: " + result.error().full());
  return mcp::format_prompt_messages(*result);
}

ordered_json to_json(const std::vector<ServerPrompts>& servers) {
  ordered_json out = ordered_json::array();
  for (const auto& s : servers) {
    // Starting from array() makes an empty list come out as [] and not as null, which a
    // default-constructed value would give.
    ordered_json prompts = ordered_json::array();
    for (const auto& p : s.prompts) {
      ordered_json args = ordered_json::array();
      for (const auto& a : p.arguments)
        args.push_back({{"name", a.name},
                        {"title", text_or_null(a.title)},
                        {"description", text_or_null(a.description)},
                        {"required", a.required}});
      prompts.push_back({{"name", p.name},
                         {"title", text_or_null(p.title)},
                         {"description", text_or_null(p.description)},
                         {"arguments", std::move(args)}});
    }
    out.push_back({{"server_id", s.server_id}, {"server_name", s.server_name}, {"prompts", std::move(prompts)}});
  }
  return out;
}

namespace ipc {

ordered_json list_mcp_prompts(commands::Call& call) {
  auto ids = call.arg<std::vector<std::string>>("serverIds");
  // The qualified name is needed: inside ipc the bare one finds this handler first.
  return to_json(mcp_prompts::list_mcp_prompts(app_state(call), ids));
}

ordered_json get_mcp_prompt(commands::Call& call) {
  auto id = call.arg<std::string>("serverId");
  auto name = call.arg<std::string>("name");
  auto arguments = call.arg<std::map<std::string, std::string>>("arguments");
  return mcp_prompts::get_mcp_prompt(app_state(call), id, name, arguments);
}

}  // namespace ipc
}  // namespace qm::commands::mcp_prompts
