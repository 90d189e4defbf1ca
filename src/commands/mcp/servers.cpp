/*
 * Turns the MCP server commands into reads and writes of tool rows and into calls on the
 * connection manager. Create and update share one path: decide settles the configuration or
 * refuses it, log_write reports it, store_text seals its secrets and serialises it, and only then
 * is the row written. Update and delete also drop the live connection, since it was made from the
 * row being changed. Listing a saved server's tools goes through the manager's connection, while
 * the two test commands hand the manager a configuration or URL and write no row. Failures leave
 * as exceptions, which the ipc handlers do not catch.
 */
#include "src/commands/mcp/servers.h"

#include <stdexcept>

#include "platform/secrets/redact.h"
#include "platform/runtime/jobs.h"
#include "src/commands/common.h"
#include "src/db/catalog/secret_mask.h"
#include "src/db/catalog/tools.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/mcp/log_targets.h"
#include "src/mcp/manager.h"
#include "src/services/logger.h"

namespace qm::commands::mcp_servers {
namespace {

using mcp::McpConfig;
using mcp::McpServerConfig;
using mcp::McpTransport;

// The command's wait for a server: ended by exit, and never longer than one connect may take.
rt::CancellationToken connect_token() {
  return rt::app_jobs().token().child(rt::deadline_in(mcp::McpManager::kConnectTimeLimit));
}

// What decide settled on: the endpoint is set for HTTP and empty for stdio, and the rest of the
// write path relies on that pairing.
struct Decided {
  McpConfig config;
  std::optional<std::string> endpoint;
};

// The stored configuration for the chosen transport; refusals come before anything is written.
Decided decide(const std::optional<McpServerConfig>& given, const std::optional<std::string>& endpoint,
               const std::optional<McpConfig>& stored, bool updating) {
  // Only the exact text "stdio" leads here. A missing config or any other transport value falls
  // through to HTTP, so an endpoint without a config makes an HTTP server with default settings.
  if (given && given->transport == "stdio") {
    if (!given->command) throw std::runtime_error("STDIO transport requires a command");
    // An endpoint sent along with a stdio server is dropped, so a row switched from HTTP to stdio
    // does not keep its old URL.
    return Decided{mcp::to_mcp_config(*given), std::nullopt};
  }
  if (!endpoint) throw std::runtime_error("HTTP transport requires an endpoint URL");
  // Built field by field instead of taking the converted config whole, so a command, arguments or
  // environment left over in the form are not stored with an HTTP server. A new setting that
  // should survive for HTTP needs its own line below.
  McpConfig c;
  c.transport = McpTransport::Http;
  if (given) {
    McpConfig converted = mcp::to_mcp_config(*given);
    c.headers = converted.headers;
    c.tool_call_timeout_secs = converted.tool_call_timeout_secs;
    c.max_tool_call_duration_secs = converted.max_tool_call_duration_secs;
    c.reset_timeout_on_progress = converted.reset_timeout_on_progress;
    c.trust_annotations = converted.trust_annotations;
    c.prefer_2026_protocol = converted.prefer_2026_protocol;
    if (updating) {
      // The authorisation state belongs to the sign-in and token commands: an edit keeps it.
      if (stored) {
        c.auth_type = stored->auth_type;
        c.oauth_metadata = stored->oauth_metadata;
      }
    } else {
      // A new server keeps the kind of authentication the user chose (so a bearer token set
      // later is sent); its OAuth state comes only from a sign-in.
      c.auth_type = converted.auth_type;
    }
  }
  return Decided{std::move(c), endpoint};
}

std::string config_for_log(const std::string& stored_text) { return catalog::mask_config_secrets(stored_text); }

void log_write(bool updating, const std::string& name, const Decided& d) {
  if (d.config.transport == McpTransport::Stdio) {
    // This runs before store_text, so the config still holds the values as they were given and not
    // their sealed form. That is why the command and arguments go through redact_command and the
    // environment through names_for_log.
    log::info(mcp::kCommandsTarget, "{} STDIO MCP server: {} (command: {}, env_vars: {}, args: {})",
              updating ? "📝 Updating" : "🔌 Creating", name, mcp::redact_command(mcp::debug_form(d.config.command)),
              d.config.env ? mcp::names_for_log(d.config.env) : std::string("none"),
              mcp::redact_command(mcp::debug_form(d.config.args)));
  } else {
    log::info(mcp::kCommandsTarget, "{} HTTP MCP server: {} at {}", updating ? "📝 Updating" : "🔌 Creating", name,
              d.endpoint.value_or(""));
  }
}

// Changes d in place. Sealing has to come before serialising, because the returned text is what
// the callers write to the row. An update passes the stored config along for the sealing; a new
// server has none.
std::string store_text(Decided& d, const std::optional<McpConfig>& stored) {
  mcp::seal_secrets(d.config, stored);
  std::string text = mcp::serialize_mcp_config(d.config);
  // The debug line takes the masked copy of the text, while the caller receives the text itself.
  if (d.config.transport == McpTransport::Stdio)
    log::debug(mcp::kCommandsTarget, "  Stored config JSON: {}", config_for_log(text));
  return text;
}

std::vector<ToolSummary> summaries(const std::vector<mcp::McpTool>& tools) {
  std::vector<ToolSummary> out;
  out.reserve(tools.size());
  for (const auto& t : tools) out.push_back(ToolSummary{t.name, t.description});
  return out;
}

// An absent manager becomes an error the command can report instead of a null dereference.
// Commands that only read or toggle rows do not call this and work without one.
mcp::McpManager& manager(state::AppState& st) {
  if (!st.mcp_manager) throw std::runtime_error("MCP manager is not available");
  return *st.mcp_manager;
}

}  // namespace

std::vector<catalog::ToolRecord> list_mcp_servers(state::AppState& st) { return catalog::load_all_tools(*synced(st)); }

catalog::ToolRecord get_mcp_server(state::AppState& st, const std::string& id) {
  return catalog::load_tool(*synced(st), id);
}

catalog::ToolRecord toggle_mcp_server(state::AppState& st, const std::string& id) {
  return catalog::toggle_tool_enabled(*synced(st), id);
}

// The type is whatever the caller names, not only "mcp". The rows are read back over the same
// connection after the write, so the reply shows their new state.
std::vector<catalog::ToolRecord> set_all_tools_enabled(state::AppState& st, const std::string& tool_type,
                                                       bool enabled) {
  auto conn = synced(st);
  catalog::set_tools_enabled_by_type(*conn, tool_type, enabled);
  return catalog::load_tools_by_type(*conn, tool_type);
}

// Without a manager this throws before the row is touched, so the server stays listed. The
// connection is dropped first and the row is marked afterwards.
void delete_mcp_server(state::AppState& st, const std::string& id) {
  log::info(mcp::kCommandsTarget, "🗑️ Deleting MCP server: {}", id);
  manager(st).disconnect_server(id);
  catalog::soft_delete_tool(*synced(st), id);
}

catalog::ToolRecord create_mcp_server(state::AppState& st, const std::string& name,
                                      const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& description,
                                      std::optional<McpServerConfig> config) {
  // Throws on a missing command or endpoint, before the log line and the insert, so a refused
  // server leaves no trace in the table.
  Decided d = decide(config, endpoint, std::nullopt, /*updating=*/false);
  log_write(false, name, d);
  std::string text = store_text(d, std::nullopt);
  return catalog::insert_tool(*synced(st), name, "mcp", d.endpoint, text, description, true);
}

catalog::ToolRecord update_mcp_server(state::AppState& st, const std::string& id, const std::string& name,
                                      const std::optional<std::string>& endpoint,
                                      const std::optional<std::string>& description,
                                      std::optional<McpServerConfig> config, std::optional<bool> is_enabled) {
  auto& mgr = manager(st);
  // Comes before the row is loaded and checked, so an update that is refused further down has
  // still dropped the connection.
  mgr.disconnect_server(id);
  auto conn = synced(st);
  catalog::ToolRecord row = catalog::load_tool(*conn, id);
  if (row.type != "mcp") throw std::runtime_error("Not an MCP server: " + id);
  // The old config is needed twice and must be read before the save replaces it: decide takes the
  // sign-in state from it, and store_text passes it to the sealing.
  std::optional<McpConfig> stored = mcp::parse_mcp_config(row);
  Decided d = decide(config, endpoint, stored, /*updating=*/true);
  log_write(true, name, d);
  std::string text = store_text(d, stored);
  // A missing is_enabled is saved as true, not as the row's former value; a caller that wants a
  // disabled server to stay disabled has to send false.
  auto saved = catalog::save_tool(*conn, id, name, "mcp", d.endpoint, text, description, is_enabled.value_or(true));
  // A connect that ran between the first drop and the save read the former row: drop it too.
  mgr.disconnect_server(id);
  return saved;
}

std::vector<catalog::ToolRecord> get_conversation_mcp_servers(state::AppState& st, const std::string& conversation_id) {
  auto conn = synced(st);
  auto settings = db::load_conversation_settings(*conn, conversation_id);
  // A conversation with no servers chosen gets an empty list without a second query.
  if (settings.enabled_mcp_server_ids.empty()) return {};
  return catalog::load_tools_by_ids(*conn, settings.enabled_mcp_server_ids);
}

void disconnect_mcp_server(state::AppState& st, const std::string& id) { manager(st).disconnect_server(id); }

// Connects the server if need be and answers with the tools held by that connection; no separate
// listing request is made here.
std::vector<ToolSummary> list_mcp_server_tools(state::AppState& st, const std::string& id) {
  catalog::ToolRecord row = catalog::load_tool(*synced(st), id);
  auto conn = manager(st).ensure_connected(row, connect_token());
  if (!conn) throw std::runtime_error(conn.error().full());
  return summaries(conn->tools);
}

std::vector<ToolSummary> test_mcp_connection(state::AppState& st, const std::string& endpoint) {
  // The endpoint's credentials are secrets by value from here on; the line shows it masked.
  net::remember_url_secrets(endpoint);
  log::info(mcp::kCommandsTarget, "🧪 Testing HTTP MCP connection to: {}", net::redact_url(endpoint));
  // Only the URL is passed on, so a server that wants custom headers is tried without them.
  auto tools = manager(st).test_http_connection(endpoint, connect_token());
  if (!tools) throw std::runtime_error(tools.error().full());
  return summaries(*tools);
}

std::vector<ToolSummary> test_mcp_stdio_connection(state::AppState& st, McpServerConfig config,
                                                   const std::optional<std::string>& id) {
  log::info(mcp::kCommandsTarget, "🧪 Testing STDIO MCP connection: {} (env_vars: {})",
            mcp::redact_command(mcp::debug_form(config.command)), mcp::names_for_log(config.env));
  // This test has to stand before the conversion below, which moves config away. The log line
  // above runs even when the command is missing.
  if (!config.command) throw std::runtime_error("STDIO transport requires a command");
  McpConfig converted = mcp::to_mcp_config(std::move(config));
  if (id) {
    // The form of a stored server shows its secrets masked: sent back, they mean the stored ones.
    catalog::ToolRecord row = catalog::load_tool(*synced(st), *id);
    if (row.type != "mcp") throw std::runtime_error("Not an MCP server: " + *id);
    // Must happen before the test connects, or the server would be started with the masks as its
    // environment values. A row whose config does not parse to anything leaves the values as they
    // were sent.
    if (auto stored = mcp::parse_mcp_config(row)) mcp::unmask_secrets(converted, *stored, row.name);
  }
  auto tools = manager(st).test_stdio_connection(converted, connect_token());
  if (!tools) throw std::runtime_error(tools.error().full());
  return summaries(*tools);
}

namespace ipc {
namespace {
// A tool without a description gets a JSON null, so both keys are present in each entry.
ordered_json summaries_json(const std::vector<ToolSummary>& tools) {
  ordered_json out = ordered_json::array();
  for (const auto& t : tools)
    out.push_back({{"name", t.name}, {"description", t.description ? ordered_json(*t.description) : ordered_json()}});
  return out;
}
}  // namespace

ordered_json list_mcp_servers(commands::Call& call) { return records_json(mcp_servers::list_mcp_servers(app_state(call))); }

ordered_json get_mcp_server(commands::Call& call) {
  return mcp_servers::get_mcp_server(app_state(call), call.arg<std::string>("id")).to_json();
}

ordered_json toggle_mcp_server(commands::Call& call) {
  return mcp_servers::toggle_mcp_server(app_state(call), call.arg<std::string>("id")).to_json();
}

ordered_json set_all_tools_enabled(commands::Call& call) {
  auto type = call.arg<std::string>("toolType");
  auto enabled = call.arg<bool>("enabled");
  return records_json(mcp_servers::set_all_tools_enabled(app_state(call), type, enabled));
}

ordered_json delete_mcp_server(commands::Call& call) {
  mcp_servers::delete_mcp_server(app_state(call), call.arg<std::string>("id"));
  // The command has no result to give; null only tells the caller that nothing was thrown.
  return nullptr;
}

ordered_json create_mcp_server(commands::Call& call) {
  auto name = call.arg<std::string>("name");
  // Endpoint, description and config may each be left out of the call. Which of them is really
  // needed depends on the transport, and decide settles that.
  auto endpoint = call.opt_arg<std::string>("endpoint");
  auto description = call.opt_arg<std::string>("description");
  auto config = call.opt_arg<mcp::McpServerConfig>("config");
  return mcp_servers::create_mcp_server(app_state(call), name, endpoint, description, std::move(config)).to_json();
}

ordered_json update_mcp_server(commands::Call& call) {
  auto id = call.arg<std::string>("id");
  auto name = call.arg<std::string>("name");
  auto endpoint = call.opt_arg<std::string>("endpoint");
  auto description = call.opt_arg<std::string>("description");
  auto config = call.opt_arg<mcp::McpServerConfig>("config");
  // Left empty when the caller does not send it; update_mcp_server picks the default.
  auto enabled = call.opt_arg<bool>("isEnabled");
  return mcp_servers::update_mcp_server(app_state(call), id, name, endpoint, description, std::move(config), enabled)
      .to_json();
}

ordered_json get_conversation_mcp_servers(commands::Call& call) {
  auto& st = app_state(call);
  // The connected flag is added to the JSON rows only, as it is live state and not part of the
  // stored record. Without a manager each row reads false.
  ordered_json out = records_json(mcp_servers::get_conversation_mcp_servers(st, call.arg<std::string>("conversationId")));
  // Whether a connection to the server is held now: a page opened again learns from this which
  // of the chat's servers are connected, as it learnt it before from the turns that connected them.
  for (auto& row : out)
    row["connected"] = st.mcp_manager && st.mcp_manager->connection(row.value("id", std::string())).has_value();
  return out;
}

ordered_json disconnect_mcp_server(commands::Call& call) {
  mcp_servers::disconnect_mcp_server(app_state(call), call.arg<std::string>("id"));
  return nullptr;
}

ordered_json list_mcp_server_tools(commands::Call& call) {
  return summaries_json(mcp_servers::list_mcp_server_tools(app_state(call), call.arg<std::string>("id")));
}

ordered_json test_mcp_connection(commands::Call& call) {
  return summaries_json(mcp_servers::test_mcp_connection(app_state(call), call.arg<std::string>("endpoint")));
}

ordered_json test_mcp_stdio_connection(commands::Call& call) {
  auto config = call.arg<mcp::McpServerConfig>("config");
  // Sent when a saved server is being edited. Without it no row is loaded, and the values in
  // config are used just as they came.
  auto id = call.opt_arg<std::string>("id");
  return summaries_json(mcp_servers::test_mcp_stdio_connection(app_state(call), std::move(config), id));
}

}  // namespace ipc
}  // namespace qm::commands::mcp_servers
