/*
 * Turns a turn's tool list into live MCP connections and fills the agent config from them. The
 * set-up drops built-in ids, loads the enabled server rows, connects to all of them in parallel,
 * and sorts the outcomes into connected, needing sign-in and failed. From the connected servers it
 * builds the tool-to-server map, the gate's hints, the definition files and up to three contexts
 * in the config, sending events to the interface on the way. The callbacks placed in the config
 * run after the set-up has returned, so they own copies of what they use. The peers it returns are
 * what a stopped turn later uses to withdraw open questions.
 */
#include "src/chat/turn/mcp_step.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent-core/mcp/path_checks.h"
#include "platform/runtime/jobs.h"
#include "platform/text/utf8_lossy.h"
#include "src/db/catalog/tools.h"
#include "src/llm/permission/gate.h"
#include "src/llm/tools/mcp_tools.h"
#include "src/mcp/config.h"
#include "src/mcp/manager.h"
#include "src/mcp/tool_files.h"
#include "src/services/logger.h"

namespace qm::chat {
namespace {

constexpr std::string_view kMcpLog = "quillmere_desktop_lib::mcp";
constexpr std::string_view kTurnLog = "quillmere_desktop_lib::chat::turn";
using nlohmann::json;

// A built-in id left out of this list would count as a server candidate: a root folder would be
// set for it, and only the row filter in load_server_rows would drop it.
constexpr std::array<std::string_view, 9> kBuiltinIds = {
    "builtin-web-search", "builtin-web-fetch", "builtin-bash", "builtin-kill-shell", "builtin-read",
    "builtin-edit",       "builtin-write",     "builtin-grep", "builtin-glob"};

// Bytes that are not UTF-8, which a server's own text may hold, are written as replacement
// characters instead of making dump throw. What the sink throws ends here too, so an event cannot
// stop the set-up.
void emit(const EventSink& sink, std::string_view event, const json& payload) {
  if (!sink) return;
  try {
    sink(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (...) {
    // Delivery is never relied on.
  }
}

// JSON has no form for infinity or NaN, so these become null, as does a value that is no number.
// An integer 3 comes back as 3.0, and the string "3" as null.
json finite_or_null(const json& v) {
  if (!v.is_number()) return nullptr;
  const double d = v.get<double>();
  return std::isfinite(d) ? json(d) : json(nullptr);
}

struct Failure {
  std::string id, name, error;
  bool auth = false;
};

// Keeps each connection beside its row, since positions here no longer match those in the row list
// once a server has failed.
struct Connected {
  catalog::ToolRecord row;
  mcp::McpConnection connection;
};

// One failure with id "a1" and name "Docs" gives [("a1", "Docs")]; an empty list gives [].
std::string pairs_for_log(const std::vector<Failure>& sign_in) {
  std::string out = "[";
  for (std::size_t i = 0; i < sign_in.size(); ++i) {
    if (i) out += ", ";
    out += "(\"" + sign_in[i].id + "\", \"" + sign_in[i].name + "\")";
  }
  return out + "]";
}

// The rows of the candidates that are enabled MCP servers, newest first; none on a read error.
std::vector<catalog::ToolRecord> load_server_rows(const TurnMcpInputs& in, const std::vector<std::string>& ids) {
  qm::log::info(kMcpLog, "🔌 [mcp] Loading {} MCP server(s) by IDs", ids.size());
  std::vector<catalog::ToolRecord> rows;
  try {
    if (!in.state || !in.state->db.main) return rows;
    auto conn = in.state->db.main->acquire();
    rows = catalog::load_tools_by_ids(*conn, ids);
  } catch (const std::exception& e) {
    qm::log::warn(kMcpLog, "⚠️ [mcp] Failed to get MCP server configs: {}", e.what());
    return {};
  }
  // The ids come from the turn's general tool list, so a row found for one may be another kind of
  // tool or a server that is switched off.
  std::erase_if(rows, [](const catalog::ToolRecord& r) { return r.type != "mcp" || !r.is_enabled; });
  return rows;
}

// What the sign-in handler does once a call found the server's credentials refused: the
// connection is dropped first, then the interface hears of it.
std::function<void(const std::string&)> make_auth_handler(std::shared_ptr<mcp::McpManager> manager,
                                                           std::map<std::string, std::string> server_ids,
                                                           std::string conversation_id, EventSink sink) {
  return [manager = std::move(manager), ids = std::move(server_ids), conv = std::move(conversation_id),
          sink = std::move(sink)](const std::string& server) {
    // Calls report a server by name while the manager and the interface need its id. A name that
    // was not connected in this turn is ignored.
    auto it = ids.find(server);
    if (it == ids.end()) return;
    // The job captures everything by value, so it does not depend on the turn or on this handler
    // still being there when it runs.
    rt::app_jobs().spawn(
        [manager, conv, sink, id = it->second, name = server](const rt::CancellationToken&) {
          if (manager) manager->disconnect_server(id);
          emit(sink, "mcp-auth-required", json{{"conversation_id", conv}, {"server_id", id}, {"server_name", name}});
        },
        "qm-mcp-sign-in");
  };
}

mcp::McpProgressCallback make_progress_handler(std::string conversation_id, EventSink sink) {
  return [conv = std::move(conversation_id), sink = std::move(sink)](const std::string& server, const std::string& tool,
                                                                      const json& params) {
    emit(sink, "mcp-tool-progress", progress_payload(conv, server, tool, params));
  };
}

}  // namespace

// Reads the declarations from the tool's raw JSON. With readOnlyHint true, no destructiveHint and
// an untrusted server the result is {true, false, false}: trust travels along with the hints and
// does not filter them here.
std::optional<permission::McpToolHints> tool_hints(const mcp::McpTool& tool, bool trusted) {
  auto a = tool.raw.find("annotations");
  if (a == tool.raw.end() || !a->is_object()) return std::nullopt;
  // Only a real boolean true counts; the string "true" or the number 1 reads as not declared.
  auto flag = [&](const char* key) {
    auto it = a->find(key);
    return it != a->end() && it->is_boolean() && it->get<bool>();
  };
  const bool read_only = flag("readOnlyHint");
  const bool destructive = flag("destructiveHint");
  if (!read_only && !destructive) return std::nullopt;
  return permission::McpToolHints{read_only, destructive, trusted};
}

// Each key is present in every payload, with null where the server sent nothing usable. Server "my
// docs" and tool "find" give the name "mcp__my-docs__find"; only the server part is sanitized.
json progress_payload(const std::string& conversation_id, const std::string& server, const std::string& tool,
                      const json& params) {
  auto number = [&](const char* key) {
    auto it = params.find(key);
    return it != params.end() ? finite_or_null(*it) : json(nullptr);
  };
  json message = nullptr;
  if (auto m = params.find("message"); m != params.end() && m->is_string()) message = *m;
  return json{{"conversation_id", conversation_id},
              {"server_name", server},
              {"tool_name", "mcp__" + sanitize_server_name(server) + "__" + tool},
              {"progress", number("progress")},
              {"total", number("total")},
              {"message", std::move(message)}};
}

std::vector<std::string> turn_mcp_server_ids(const std::vector<std::string>& turn_tool_ids) {
  std::vector<std::string> out;
  for (const auto& id : turn_tool_ids)
    if (std::find(kBuiltinIds.begin(), kBuiltinIds.end(), id) == kBuiltinIds.end()) out.push_back(id);
  return out;
}

// `out` lives outside the try, so a failure halfway still returns the tool map and peers gathered
// up to then. The early returns leave it empty.
TurnMcp set_up_turn_mcp(const TurnMcpInputs& in, llm::AgentConfig& config) {
  TurnMcp out;
  try {
    const std::vector<std::string> candidates = turn_mcp_server_ids(in.turn_tool_ids);
    std::shared_ptr<mcp::McpManager> manager = in.state ? in.state->mcp_manager : nullptr;
    if (candidates.empty() || !manager) return out;
    // Done before any connection starts, and for every candidate, as the rows are not loaded yet.
    if (in.working_folder)
      for (const auto& id : candidates) manager->set_server_root(id, *in.working_folder);

    // The connection tasks hold references to `rows` and `manager`. Both are declared before
    // `attempts`, so on an exception the futures are destroyed first, and a future from std::async
    // waits for its task. Declaring them later would let a task use a destroyed row.
    const std::vector<catalog::ToolRecord> rows = load_server_rows(in, candidates);
    if (rows.empty()) return out;

    // Every server at once; the results are taken in row order.
    std::vector<std::future<mcp::McpResult<mcp::McpConnection>>> attempts;
    attempts.reserve(rows.size());
    for (const auto& row : rows)
      attempts.push_back(std::async(std::launch::async, [&manager, &row, token = in.cancel]() {
        // Turns an exception into this server's own failed result. Otherwise get() below would
        // rethrow it and end the set-up for the other servers as well.
        try {
          return manager->ensure_connected(row, token);
        } catch (const std::exception& e) {
          return mcp::McpResult<mcp::McpConnection>(std::unexpected(mcp::McpError::make(e.what())));
        }
      }));

    std::vector<Connected> connected;
    std::vector<Failure> sign_in;
    std::vector<std::string> failed_names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Waits for the attempts one by one, so the loop ends with the slowest server, yet the order
      // of the lists does not depend on which server answered first.
      auto result = attempts[i].get();
      if (result) {
        connected.push_back(Connected{rows[i], std::move(*result)});
        continue;
      }
      Failure f{rows[i].id, rows[i].name, result.error().full(), mcp::is_auth_error(result.error())};
      qm::log::warn(kMcpLog, "⚠️ Failed to connect to MCP server {}: {}", f.name, f.error);
      if (f.auth)
        sign_in.push_back(std::move(f));
      else
        failed_names.push_back(f.name);
    }
    if (!sign_in.empty())
      qm::log::warn(kMcpLog, "🔐 [mcp] {} server(s) need sign-in: {}", sign_in.size(), pairs_for_log(sign_in));

    std::map<std::string, std::string> server_ids;  // name -> id
    permission::McpHintMap hints;
    for (const auto& c : connected) {
      server_ids[c.row.name] = c.row.id;
      const auto cfg = mcp::parse_mcp_config(c.row);
      // A config that does not parse, or says nothing about trust, counts as untrusted.
      const bool trusted = cfg && cfg->trust_annotations.value_or(false);
      for (const auto& tool : c.connection.tools)
        if (auto h = tool_hints(tool, trusted)) hints[{c.row.name, tool.name}] = *h;
      for (const auto& tool : c.connection.tools) {
        // The slash key keeps equal tool names apart; the bare key goes to the last server in row
        // order. If "a" and then "b" both offer "search", "a/search" maps to a, while "b/search"
        // and "search" map to b.
        out.tool_servers[c.row.name + "/" + tool.name] = c.row.name;
        out.tool_servers[tool.name] = c.row.name;
      }
      // Kept even for a server without tools, since it too can have a question open when the turn
      // is stopped.
      out.peers.push_back(c.connection.peer);
    }

    for (const auto& f : sign_in) {
      qm::log::warn(kTurnLog, "🔐 [agent_streaming] MCP server {} needs sign-in, emitting mcp-auth-required", f.id);
      emit(in.emit, "mcp-auth-required",
           json{{"conversation_id", in.conversation_id}, {"server_id", f.id}, {"server_name", f.name}});
    }
    if (!connected.empty()) {
      std::vector<std::string> ids;
      for (const auto& [name, id] : server_ids) ids.push_back(id);
      // The map yields the ids in order of server name; sorting makes the event's list depend on
      // the ids alone.
      std::sort(ids.begin(), ids.end());
      emit(in.emit, "mcp-servers-connected", json{{"conversation_id", in.conversation_id}, {"server_ids", ids}});
    }
    if (in.hints) {
      // The gate shares this object, so the map is swapped under the exclusive lock. It is
      // replaced as a whole, which drops hints of servers that are not connected now.
      std::unique_lock lock(in.hints->mu);
      in.hints->hints = hints;
    }
    std::size_t tool_count = 0;
    for (const auto& c : connected) tool_count += c.connection.tools.size();
    qm::log::info(kTurnLog, "🔌 [agent_streaming] Loaded {} MCP tools from {} server(s)", tool_count, connected.size());

    std::error_code ec;
    std::filesystem::create_directories(in.tools_dir, ec);
    if (ec) qm::log::warn(kTurnLog, "⚠️ [agent_streaming] Failed to create mcp-tools dir: {}", ec.message());

    const mcp::McpPathPolicy policy = mcp::gate_path_policy();
    auto schema = std::make_shared<llm::McpSchemaContext>();
    auto routes = std::make_shared<llm::McpToolRoutes>();
    auto resource_servers = std::make_shared<std::map<std::string, llm::McpServerTarget>>();
    for (const auto& c : connected) {
      const auto& conn = c.connection;
      if (conn.tools.empty() && conn.resources.empty() && conn.resource_templates.empty()) continue;
      const llm::McpServerTarget target{conn.peer, c.row.name, conn.limits};
      // Recorded before the definition files are written: if that write fails, the server's
      // resources stay reachable, while its tools get neither a route nor a catalogue entry.
      if (!conn.resources.empty() || !conn.resource_templates.empty()) (*resource_servers)[c.row.name] = target;
      std::vector<nlohmann::json> raw;
      for (const auto& t : conn.tools) raw.push_back(t.raw);
      if (auto written = mcp::write_tool_definitions(in.tools_dir, c.row.name, raw); !written) {
        qm::log::warn(kTurnLog, "⚠️ [agent_streaming] Failed to sync tool definitions for server '{}': {}", c.row.name,
                      written.error());
        continue;
      }
      llm::McpCatalogueEntry entry;
      entry.name = c.row.name;
      for (const auto& t : conn.tools) {
        // Routes have slash keys only, unlike the tool map above, so a call always names its
        // server.
        routes->routes[c.row.name + "/" + t.name] = target;
        entry.tools.emplace_back(t.name, t.description.value_or("No description"));
      }
      for (const auto& r : conn.resources) entry.resources.emplace_back(r.uri, r.name);
      for (const auto& r : conn.resource_templates) entry.resource_templates.emplace_back(r.uri_template, r.name);
      schema->catalogue.push_back(std::move(entry));
    }

    // The three slots, in this order and only from here.
    if (!schema->catalogue.empty() || !sign_in.empty() || !failed_names.empty()) {
      schema->tools_dir = text::utf8_lossy(in.tools_dir.string());
      for (const auto& f : sign_in) schema->auth_required_servers.push_back(f.name);
      schema->unreachable_servers = failed_names;
      // The folder is copied into the lambda because `in` is only a reference to the caller's
      // inputs.
      schema->definition_path = [dir = in.tools_dir](std::string_view server, std::string_view tool) {
        return mcp::tool_definition_path(dir, server, tool);
      };
      config.mcp_schema_context = std::move(schema);
    }
    if (!resource_servers->empty()) {
      auto ctx = std::make_shared<llm::McpResourceContext>();
      ctx->servers = std::move(resource_servers);
      if (in.tool_outputs_dir) ctx->blob_store = mcp::ResourceBlobStore{*in.tool_outputs_dir, "tool-output"};
      ctx->path_policy = policy;
      config.mcp_resource_context = std::move(ctx);
    }
    if (!routes->routes.empty()) {
      auto ctx = std::make_shared<llm::McpToolUseContext>();
      ctx->routes = std::move(routes);
      ctx->on_auth_required = make_auth_handler(manager, server_ids, in.conversation_id, in.emit);
      ctx->on_progress = make_progress_handler(in.conversation_id, in.emit);
      ctx->is_auth_error = [](const mcp::McpError& e) { return mcp::is_auth_error(e); };
      ctx->path_policy = policy;
      config.mcp_tool_use_context = std::move(ctx);
    }
  } catch (const std::exception& e) {
    qm::log::warn(kTurnLog, "⚠️ [agent_streaming] MCP set-up failed: {}", e.what());
  }
  // The set sorts the names and removes repeats: the keys "docs/search", "search" and "docs/list"
  // give one "docs". It stands after the catch so that a set-up that failed halfway still lists
  // the servers already mapped.
  std::set<std::string> names;
  for (const auto& [key, server] : out.tool_servers) names.insert(server);
  out.reviewer_names.assign(names.begin(), names.end());
  return out;
}

void withdraw_turn_server_requests(const TurnMcp& mcp) {
  for (mcp::McpClient peer : mcp.peers) peer.withdraw_server_requests();  // copies share the session
}

}  // namespace qm::chat
