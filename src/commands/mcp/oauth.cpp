/*
 * Runs the sign-in of HTTP MCP servers: probing an endpoint, the OAuth flow, its status, bearer
 * tokens and revoking. A sign-in takes two commands. `start_mcp_oauth` opens a loopback listener,
 * registers a client and parks the flow under the server id; `complete_mcp_oauth` takes that flow
 * out, waits for the browser's redirect, exchanges the code and stores the sealed token. The
 * parked flows are shared state under one mutex. Commands that change credentials also disconnect
 * the server, so that a connection made with the former ones does not live on.
 */
#include "src/commands/mcp/oauth.h"

#include <stdexcept>

#include "agent-core/mcp/oauth/flow.h"
#include "platform/secrets/registry.h"
#include "platform/runtime/jobs.h"
#include "src/commands/common.h"
#include "src/db/catalog/tools.h"
#include "src/db/sqlite/store_error.h"
#include "src/mcp/config.h"
#include "src/mcp/log_targets.h"
#include "src/mcp/manager.h"
#include "src/mcp/oauth_flow.h"
#include "src/mcp/oauth_grant.h"
#include "src/mcp/token_store.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"

namespace qm::commands::mcp_oauth {
namespace {

using mcp::McpConfig;
using mcp::McpTransport;
using ordered_json = nlohmann::ordered_json;
namespace oauth = mcp::oauth;

// `[[noreturn]]` lets the checks below read as guards: after a failed test the code that follows
// is never reached.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

mcp::McpManager& manager(state::AppState& st) {
  if (!st.mcp_manager) fail("MCP manager is not available");
  return *st.mcp_manager;
}

state::PendingOAuthFlows& flows(state::AppState& st) {
  if (!st.pending_oauth_flows) fail("OAuth flows are not available");
  return *st.pending_oauth_flows;
}

// The server's custom headers, opened for sending to its own endpoint only.
oauth::EndpointHeaders endpoint_headers(const catalog::ToolRecord& row, std::optional<McpConfig> config) {
  // `config` is a copy, so secrets opened in it do not reach the caller's config. Without a
  // readable config the result has the endpoint and no headers.
  oauth::EndpointHeaders out;
  out.endpoint = row.endpoint.value_or("");
  if (config && config->headers) {
    mcp::open_secrets(*config, row.name);
    for (const auto& [k, v] : *config->headers) out.headers.emplace_back(k, v);
  }
  return out;
}

// Every answer has the same keys, with null for what is unknown. `d` is given only with
// "needs_oauth"; "ok" and "error" pass nullptr.
ordered_json probe_answer(const std::string& status, const std::optional<std::string>& error,
                          const oauth::OAuthDiscovery* d) {
  auto opt = [](const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(); };
  ordered_json out;
  out["status"] = status;
  out["error"] = opt(error);
  out["authorization_server_url"] = d ? ordered_json(d->authorization_server_url) : ordered_json();
  out["authorization_endpoint"] = d ? ordered_json(d->authorization_endpoint) : ordered_json();
  out["token_endpoint"] = d ? ordered_json(d->token_endpoint) : ordered_json();
  out["registration_endpoint"] = d ? opt(d->registration_endpoint) : ordered_json();
  out["scopes_supported"] = d ? ordered_json(d->scopes) : ordered_json();
  return out;
}

// An error code from the browser's redirect as a message may show it: printable ASCII only,
// and short.
std::string shown_code(const std::string& code) {
  std::string out;
  // Spaces are dropped as well, so "bad code" shows as "badcode", while "access_denied" is
  // unchanged. Bytes from 0x80 up fail one of the two bounds whether `char` is signed or not.
  for (char c : code)
    if (c > 0x20 && c < 0x7f && out.size() < 80) out.push_back(c);
  return out.empty() ? "unknown" : out;
}

}  // namespace

ordered_json probe_mcp_endpoint(state::AppState& st, const std::string& server_id) {
  catalog::ToolRecord row = catalog::load_tool(*synced(st), server_id);
  std::optional<McpConfig> config = mcp::parse_mcp_config(row);
  // A stdio server is answered with status "error" and not thrown. A config that cannot be parsed
  // passes this test, and the probe goes on if the row has an endpoint.
  if (config && config->transport == McpTransport::Stdio)
    return probe_answer("error", "Probe only applies to HTTP transport", nullptr);
  if (!row.endpoint) fail("HTTP MCP server has no endpoint");
  auto headers = endpoint_headers(row, config);
  auto token = rt::app_jobs().token().child();
  oauth::HttpCall probe;
  probe.url = *row.endpoint;
  probe.headers = headers.headers;
  probe.limit = oauth::kRequestLimit;
  auto answer = oauth::http_call(probe, token);
  if (!answer) fail("Failed to probe endpoint: " + answer.error());
  // Only 401 leads to discovery. A 404 or 500 answers "ok" too: the status says that the endpoint
  // did not ask for a sign-in, not that it works.
  if (answer->status != 401) return probe_answer("ok", std::nullopt, nullptr);
  log::info(mcp::kCommandsTarget, "🔐 Got 401 from {}, running OAuth discovery...", *row.endpoint);
  auto found = oauth::discover_oauth_metadata(headers, token);
  if (!found) {
    log::warn(mcp::kCommandsTarget, "❌ OAuth discovery failed: {}", found.error());
    return probe_answer("error", "OAuth discovery failed: " + found.error(), nullptr);
  }
  log::info(mcp::kCommandsTarget, "✅ OAuth discovery successful: AS={}", found->authorization_server_url);
  return probe_answer("needs_oauth", std::nullopt, &*found);
}

ordered_json start_mcp_oauth(state::AppState& st, const std::string& server_id) {
  catalog::ToolRecord row = catalog::load_tool(*synced(st), server_id);
  std::optional<McpConfig> config = mcp::parse_mcp_config(row);
  // Stricter than the probe: a sign-in needs a readable config.
  if (!config) fail("Invalid MCP config");
  if (config->transport != McpTransport::Http) fail("OAuth is only supported for HTTP transport");
  if (!row.endpoint) fail("HTTP MCP server has no endpoint");
  auto token = rt::app_jobs().token().child();
  auto discovery = oauth::discover_oauth_metadata(endpoint_headers(row, config), token);
  if (!discovery) fail(discovery.error());

  auto flow = std::make_shared<mcp::OAuthFlow>();
  // The listener must run before the client is registered, because its port is part of the
  // redirect URI.
  auto listener = oauth::CallbackListener::start(rt::app_jobs());
  if (!listener) fail(listener.error());
  flow->listener = std::move(*listener);
  // Port 49152, for instance, gives a URI ending in ":49152/callback". Registration, the
  // authorization URL and the code exchange must all use the same text, since OAuth servers
  // compare it.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(flow->listener->port()) + "/callback";
  // From here a failure drops `flow`, which closes the listener again.
  auto client = oauth::register_client(*discovery, redirect_uri, token);
  if (!client) fail(client.error());
  auto prepared = oauth::build_oauth_client(*discovery, redirect_uri, client->client_id);
  if (!prepared) fail(prepared.error());
  // What the authorization server hands out is its choice: masked in the log and in error
  // texts, never in what the model or the user reads.
  if (client->client_secret) log::remember_secret(*client->client_secret, log::SecretSource::Chosen);
  log::remember_secret(prepared->pkce_verifier);
  log::remember_secret(prepared->csrf_state);
  flow->prepared = std::move(*prepared);
  flow->discovery = std::move(*discovery);
  flow->client_id = client->client_id;
  flow->client_secret = client->client_secret;

  // Built before the flow is parked: the move below empties `flow`, and once the lock is released
  // another call may take the parked one.
  ordered_json out = {{"auth_url", flow->prepared.auth_url}, {"redirect_uri", flow->prepared.redirect_uri}};
  std::shared_ptr<mcp::OAuthFlow> replaced;
  {
    auto& f = flows(st);
    std::unique_lock lk(f.mu);
    // `operator[]` makes the slot on the first sign-in. There is one slot per server, so a second
    // start replaces the first flow.
    auto& slot = f.flows[server_id];
    replaced = std::move(slot.flow);
    slot.flow = std::move(flow);
  }
  return out;  // a replaced flow ends here, outside the lock, and closes its port
}

// Works once per started flow. The flow leaves the map before the wait, so a second call finds
// none, and after any later failure the user must start again.
catalog::ToolRecord complete_mcp_oauth(state::AppState& st, const std::string& server_id) {
  std::shared_ptr<mcp::OAuthFlow> flow;
  {
    auto& f = flows(st);
    std::unique_lock lk(f.mu);
    auto it = f.flows.find(server_id);
    if (it != f.flows.end()) {
      // Once taken, the flow belongs to this call alone; a new start for the same server parks its
      // own and does not disturb this wait.
      flow = std::move(it->second.flow);
      f.flows.erase(it);
    }
  }
  if (!flow) fail("No pending OAuth for this server");
  auto token = rt::app_jobs().token().child();
  // The wait can last up to `kCallbackWait` and runs without the mutex, so other servers can start
  // or complete sign-ins meanwhile.
  auto delivered = flow->listener->delivery().wait(token, rt::deadline_in(kCallbackWait));
  if (!delivered) {
    if (delivered.error() == rt::WaitStatus::TimedOut) fail("OAuth callback timeout");
    if (delivered.error() == rt::WaitStatus::Cancelled) fail("OAuth sign-in was stopped");
    fail("OAuth callback channel closed");
  }
  flow->listener.reset();  // the port is no longer needed
  // Compared before anything else in the redirect is used, so neither a code nor an error from
  // another sign-in is acted on.
  if (delivered->state != flow->prepared.csrf_state)
    fail("OAuth state mismatch: the redirect does not belong to this sign-in");
  if (delivered->error) fail("The authorization server refused the sign-in (" + shown_code(*delivered->error) + ")");
  // The result is the reason for a refusal; an empty optional means the URLs passed.
  if (auto why = oauth::check_client_urls(flow->discovery, flow->prepared.redirect_uri)) fail(*why);
  log::remember_secret(delivered->code, log::SecretSource::Chosen);

  // The verifier belongs to the challenge in the authorization URL, so it must come from this same
  // flow. The client secret is optional and may be empty here.
  auto answer = oauth::exchange_code(flow->discovery.token_endpoint, delivered->code, flow->prepared.pkce_verifier,
                                     oauth::ClientAuth{flow->client_id, flow->client_secret},
                                     flow->prepared.redirect_uri, flow->discovery.resource, token);
  auto* grant = std::get_if<oauth::TokenGrant>(&answer);
  // The answer is a grant, a rejection or a failure. The details go to the log and the caller gets
  // one general text. `std::get` would throw for a fourth alternative, so a new one needs its own
  // branch.
  if (!grant) {
    if (auto* refused = std::get_if<oauth::TokenRejected>(&answer))
      log::warn(mcp::kCommandsTarget, "❌ Token exchange for '{}' refused: {}", server_id, refused->error);
    else
      log::warn(mcp::kCommandsTarget, "❌ Token exchange for '{}' failed: {}", server_id,
                std::get<oauth::TokenFailed>(answer).message);
    fail("Token exchange failed");
  }
  // The client secret is sealed together with the tokens; the metadata below holds only the client
  // id.
  mcp::StoredOAuthToken record{grant->access_token, grant->refresh_token, flow->client_secret};
  log::remember_secret(record.access_token, log::SecretSource::Chosen);
  if (record.refresh_token) log::remember_secret(*record.refresh_token, log::SecretSource::Chosen);
  auto sealed = mcp::seal_token(record);
  if (!sealed) fail(sealed.error());

  mcp::OAuthMetadata metadata;
  metadata.authorization_server_url = flow->discovery.authorization_server_url;
  metadata.token_endpoint = flow->discovery.token_endpoint;
  metadata.scopes = flow->discovery.scopes;
  metadata.client_id = flow->client_id;
  metadata.is_authorized = true;
  // When the server names no lifetime the expiry stays unset, and the status command reports null
  // for it.
  if (grant->expires_in) metadata.token_expires_at = oauth::expiry_after(mcp::unix_now(), *grant->expires_in);
  // Taken only now, so no database connection is held during the browser wait or the token
  // exchange.
  auto conn = synced(st);
  catalog::ToolRecord saved =
      mcp::write_credentials(*conn, server_id, mcp::TokenUpdate::set(*sealed), [&](McpConfig& c, bool) {
        c.auth_type = mcp::McpAuthType::OAuth;
        c.oauth_metadata = metadata;
        return true;
      });
  // Comes after the write, so that a later connect reads the new token and not the former one.
  manager(st).disconnect_server(server_id);
  return saved;
}

// Answers from the stored row alone, without asking the server. The expiry is passed on and not
// compared with the clock.
ordered_json check_mcp_oauth_status(state::AppState& st, const std::string& server_id) {
  catalog::ToolRecord row = catalog::load_tool(*synced(st), server_id);
  auto config = mcp::parse_mcp_config(row);
  if (!config || !config->oauth_metadata) return {{"is_authorized", false}, {"token_expires_at", nullptr}};
  const auto& m = *config->oauth_metadata;
  // Both must hold: metadata marked authorized on a row without a token still answers false.
  return {{"is_authorized", m.is_authorized && row.auth_token.has_value()},
          {"token_expires_at", m.token_expires_at ? ordered_json(*m.token_expires_at) : ordered_json()}};
}

void set_mcp_bearer_token(state::AppState& st, const std::string& server_id, const std::string& token) {
  auto key = services::get_encryption_key();
  if (!key) fail(key.error());
  // Encrypted before the connection is taken, so a missing key or a failed encryption changes
  // nothing in the database.
  auto sealed = services::encrypt_with_key(*key, token);
  if (!sealed) fail(sealed.error());
  log::remember_secret(token);
  auto conn = synced(st);
  try {
    // The token is sent only under the auth type "bearer"; an OAuth grant it replaces is
    // marked as gone rather than left to be read from the bearer text.
    mcp::write_credentials(*conn, server_id, mcp::TokenUpdate::set(*sealed), [](McpConfig& c, bool) {
      c.auth_type = mcp::McpAuthType::Bearer;
      if (c.oauth_metadata) {
        c.oauth_metadata->is_authorized = false;
        c.oauth_metadata->token_expires_at.reset();
      }
      return true;
    });
  } catch (const db::StoreError& e) {
    // An unknown server id is tolerated and the disconnect below still runs; any other store error
    // goes on to the caller. The test relies on the wording of the message, so the two must change
    // together.
    if (!std::string_view(e.what()).starts_with("Tool not found: ")) throw;
  }
  manager(st).disconnect_server(server_id);
}

void revoke_mcp_oauth(state::AppState& st, const std::string& server_id) {
  // Fetched first, so without a manager the command fails before any credential is cleared.
  auto& mgr = manager(st);
  mgr.disconnect_server(server_id);
  auto conn = synced(st);
  mcp::write_credentials(*conn, server_id, mcp::TokenUpdate::clear(), [](McpConfig& c, bool readable) {
    // Without a readable config there is no metadata to mark, so the callback returns before
    // touching `c`.
    if (!readable) return false;
    // Only the flag and the expiry are reset; the client id and the server's URLs stay in the
    // metadata.
    if (c.oauth_metadata) {
      c.oauth_metadata->is_authorized = false;
      c.oauth_metadata->token_expires_at.reset();
    }
    return true;
  });
  // A connect that ran between the drop and the write read the former token: drop it too.
  mgr.disconnect_server(server_id);
}

namespace ipc {

ordered_json probe_mcp_endpoint(commands::Call& call) {
  return mcp_oauth::probe_mcp_endpoint(app_state(call), call.arg<std::string>("serverId"));
}
ordered_json start_mcp_oauth(commands::Call& call) {
  return mcp_oauth::start_mcp_oauth(app_state(call), call.arg<std::string>("serverId"));
}
ordered_json complete_mcp_oauth(commands::Call& call) {
  // The typed function returns the updated tool row, so this handler has to convert it, while the
  // probe, start and status functions already return JSON.
  return mcp_oauth::complete_mcp_oauth(app_state(call), call.arg<std::string>("serverId")).to_json();
}
ordered_json check_mcp_oauth_status(commands::Call& call) {
  return mcp_oauth::check_mcp_oauth_status(app_state(call), call.arg<std::string>("serverId"));
}
ordered_json set_mcp_bearer_token(commands::Call& call) {
  auto id = call.arg<std::string>("serverId");
  auto token = call.arg<std::string>("token");
  mcp_oauth::set_mcp_bearer_token(app_state(call), id, token);
  return nullptr;
}
ordered_json revoke_mcp_oauth(commands::Call& call) {
  mcp_oauth::revoke_mcp_oauth(app_state(call), call.arg<std::string>("serverId"));
  return nullptr;
}

}  // namespace ipc
}  // namespace qm::commands::mcp_oauth
