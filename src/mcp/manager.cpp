/*
 * Keeps the live connections to MCP servers in a registry keyed by server id and opens, reuses,
 * refreshes and closes them. ensure_connected tries the held connection first and otherwise goes
 * through connect_with_token_refresh to connect_server, which stores the result. Each connect gets
 * a new generation number; work done without the registry lock is written back only if that number
 * still matches. Registry and root folders are shared objects, so callbacks held by a connection
 * can deal with a manager that has gone. Connection tests use their own builder and never touch
 * the registry.
 */
#include "src/mcp/manager.h"

#include <algorithm>

#include "agent-core/mcp/elicitation.h"
#include "platform/secrets/registry.h"
#include "platform/secrets/redact.h"
#include "platform/runtime/jobs.h"
#include "src/mcp/config.h"
#include "src/mcp/log_targets.h"
#include "src/mcp/oauth_grant.h"
#include "src/mcp/stdio_launch.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"

namespace qm::mcp {
namespace {

// Saved connections and test connections both announce this version.
constexpr const char* kManagerClientVersion = "0.12.0";

// Re-lists a server's tools when the server says they changed. Holds the registry only weakly:
// a notice that arrives after the manager is gone does nothing.
class RefreshOnChange : public McpNotificationCallback {
 public:
  RefreshOnChange(std::weak_ptr<McpManager::Registry> registry, std::string id, std::string name,
                  std::shared_ptr<ToolListListener> listener)
      : registry_(std::move(registry)), id_(std::move(id)), name_(std::move(name)), listener_(std::move(listener)) {}

  void on_tools_list_changed() override {
    auto registry = registry_.lock();
    if (!registry) return;
    // The re-listing sends a request of its own, so it runs as a job and not inside the notice's
    // callback. The job holds the registry strongly until it ends, even if the manager goes
    // meanwhile.
    rt::app_jobs().spawn(
        [registry, id = id_, name = name_, listener = listener_](const CancellationToken& token) {
          McpManager::refresh_server_tools(registry, id, name, listener, token);
        },
        "qm-mcp-refresh");
  }

 private:
  std::weak_ptr<McpManager::Registry> registry_;
  std::string id_, name_;
  std::shared_ptr<ToolListListener> listener_;
};

// Looks the folder up at each request instead of copying it, so a folder set after the connection
// was built is still found. Mutex and map are co-owned with the manager and stay valid without it.
class RootsOfServer : public McpRootsProvider {
 public:
  RootsOfServer(std::string id, std::shared_ptr<std::mutex> mu,
                std::shared_ptr<std::map<std::string, std::filesystem::path>> roots)
      : id_(std::move(id)), mu_(std::move(mu)), roots_(std::move(roots)) {}
  std::optional<std::filesystem::path> root_folder() override {
    std::lock_guard lk(*mu_);
    auto it = roots_->find(id_);
    if (it == roots_->end()) return std::nullopt;
    return it->second;
  }

 private:
  std::string id_;
  std::shared_ptr<std::mutex> mu_;
  std::shared_ptr<std::map<std::string, std::filesystem::path>> roots_;
};

// The text comes from the server; JSON quoting escapes line breaks and quotes in it for the log.
std::string debug_name(const std::optional<std::string>& s) {
  return s ? "Some(" + nlohmann::json(*s).dump() + ")" : "None";
}

// The client's spawn failure names the argv it tried; ours names the configured command, with
// any credential in it redacted.
McpError stdio_start_error(McpError e, const std::string& command) {
  static constexpr std::string_view kSpawn = "Failed to create STDIO transport for: ";
  // Only a chain that starts with this prefix is rewritten. Other errors pass unchanged, and so do
  // the later links of a rewritten chain.
  if (!e.chain.empty() && e.chain.front().starts_with(kSpawn))
    e.chain.front() = std::string(kSpawn) + redact_command(command);
  return e;
}

// What a test connection answers the server's requests that a saved server's connection would
// answer: it has no folder to offer and asks the user nothing, so a question is declined.
class NoRootFolder : public McpRootsProvider {
 public:
  std::optional<std::filesystem::path> root_folder() override { return std::nullopt; }
};

class DeclinedQuestion : public PendingElicitation {
 public:
  // Answers at once and ignores the token, since nobody is being asked.
  std::optional<ElicitationOutcome> wait(const CancellationToken&) override { return ElicitationOutcome{}; }
};

class DeclineQuestions : public McpElicitationHandler {
 public:
  std::unique_ptr<PendingElicitation> elicit(std::string, ElicitationPrompt, CancellationToken) override {
    return std::make_unique<DeclinedQuestion>();
  }
};

// A test connection announces the abilities a saved server's connection announces (roots,
// questions to the user): a server that offers some tools only to clients able to serve them
// then lists in the test the tools its saved row will count.
McpConnectionBuilder test_builder(std::string label) {
  // No notification callback is given: a test lists the tools once and does not follow later
  // changes.
  auto builder = with_client_version(new_connection_builder(std::move(label), nullptr), kManagerClientVersion);
  builder = with_roots_provider(std::move(builder), std::make_shared<NoRootFolder>());
  builder = with_elicitation_handler(std::move(builder), std::make_shared<DeclineQuestions>());
  // Starts from the builder's own limits, so those not named below keep their values.
  McpLimits limits = builder.limits;
  limits.handshake_timeout = McpManager::kTestStepLimit;
  limits.listing_request_timeout = McpManager::kTestStepLimit;
  limits.http_connect_timeout = McpManager::kTestStepLimit;
  limits.subscription_ack_timeout = McpManager::kTestStepLimit;
  return with_limits(std::move(builder), limits);
}

// A server whose config is absent or unreadable gets the default limits.
McpCallLimits limits_of(const std::optional<McpConfig>& config) {
  if (!config) return default_call_limits();
  return derive_call_limits(config->tool_call_timeout_secs, config->max_tool_call_duration_secs,
                            config->reset_timeout_on_progress);
}

}  // namespace

// All three are shared because connections outlive calls: RefreshOnChange keeps a weak hold on the
// registry, RootsOfServer a strong one on the folders and their mutex.
McpManager::McpManager()
    : registry_(std::make_shared<Registry>()),
      roots_mu_(std::make_shared<std::mutex>()),
      roots_(std::make_shared<std::map<std::string, std::filesystem::path>>()) {}

McpManager::~McpManager() = default;

void McpManager::install_tool_row_store(std::shared_ptr<McpToolRowStore> store) {
  // The same mutex guards the row store and the tool list listener.
  std::unique_lock lk(slots_mu_);
  row_store_ = std::move(store);
}
std::shared_ptr<McpToolRowStore> McpManager::tool_row_store() const {
  std::shared_lock lk(slots_mu_);
  return row_store_;
}
// build_mcp_client copies the listener into each connection's callback, so a change here reaches
// only connections built afterwards.
void McpManager::set_tool_list_listener(std::shared_ptr<ToolListListener> listener) {
  std::unique_lock lk(slots_mu_);
  listener_ = std::move(listener);
}
std::shared_ptr<ToolListListener> McpManager::tool_list_listener() const {
  std::shared_lock lk(slots_mu_);
  return listener_;
}

// Gives one mutex per server id, made on first request. The map's own lock is held only for the
// lookup; the caller locks the returned mutex after that, so a long refresh of one server does not
// hold up the others.
std::shared_ptr<std::mutex> McpManager::refresh_lock(const std::string& server_id) {
  std::lock_guard lk(refresh_locks_mu_);
  auto& slot = refresh_locks_[server_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void McpManager::set_server_root(const std::string& server_id, std::filesystem::path folder) {
  // The lock is the one RootsOfServer takes when a server asks for its folder.
  std::lock_guard lk(*roots_mu_);
  (*roots_)[server_id] = std::move(folder);
}
std::optional<std::filesystem::path> McpManager::server_root(const std::string& server_id) const {
  std::lock_guard lk(*roots_mu_);
  auto it = roots_->find(server_id);
  if (it == roots_->end()) return std::nullopt;
  return it->second;
}

McpConnectionBuilder McpManager::build_mcp_client(const catalog::ToolRecord& server) {
  auto callback = std::make_shared<RefreshOnChange>(registry_, server.id, server.name, tool_list_listener());
  auto builder = new_connection_builder(server.name, std::move(callback));
  builder = with_client_version(std::move(builder), kManagerClientVersion);
  builder = with_roots_provider(std::move(builder), std::make_shared<RootsOfServer>(server.id, roots_mu_, roots_));
  // The handler is copied under its lock and used after it. One installed later reaches only
  // connections built from then on, and without one the builder is left as it is.
  std::shared_ptr<McpElicitationHandler> elicitation;
  {
    std::shared_lock lock(elicitation_mu);
    elicitation = elicitation_handler;
  }
  if (elicitation) builder = with_elicitation_handler(std::move(builder), std::move(elicitation));
  return builder;
}

// With insert, the connection goes in whatever is there and the expected generation is ignored.
// Otherwise it replaces only an entry of that generation: if the caller started from 4 and the map
// now holds 5, or nothing, the map stays as it is and the answer is false.
bool McpManager::store_if_current(const McpConnection& conn, std::uint64_t expected_generation, bool insert) {
  std::optional<McpConnection> replaced;
  {
    std::unique_lock lk(registry_->mu);
    auto it = registry_->connections.find(conn.server.id);
    if (insert) {
      if (it != registry_->connections.end()) {
        replaced = std::move(it->second);
        it->second = conn;
      } else {
        registry_->connections.emplace(conn.server.id, conn);
      }
      return true;
    }
    if (it == registry_->connections.end() || it->second.generation != expected_generation) return false;
    replaced = std::move(it->second);
    it->second = conn;
  }
  return true;  // `replaced` is released here, outside the lock
}

// Opens the secrets, starts the transport, lists tools and resources, and stores the connection
// last, so the registry never receives one whose tools were not listed. It looks at no held
// connection: a successful call replaces the one under the same id.
McpResult<McpConnection> McpManager::connect_server(const catalog::ToolRecord& server, const CancellationToken& token) {
  auto config = parse_mcp_config(server);
  // Must come before headers or environment are used below, as the row holds them sealed. A value
  // that cannot be opened is missing from the connection rather than stopping it.
  if (config) open_secrets(*config, server.name);
  // Without a readable config the server counts as HTTP. Stdio can therefore only come from a
  // config that is present, which is what lets the stdio branch use it unchecked.
  const McpTransport transport = config ? config->transport : McpTransport::Http;
  log::info(kManagerTarget, "🔌 Connecting to MCP server: {} (transport: {})", server.name,
            transport == McpTransport::Stdio ? "Stdio" : "Http");
  const bool prefer = config && config->prefer_2026_protocol.value_or(false);

  // A placeholder only: each branch below either assigns the result or returns.
  McpResult<McpClient> started = std::unexpected(McpError::make("not started"));
  if (transport == McpTransport::Http) {
    if (!server.endpoint) return std::unexpected(McpError::make("HTTP transport requires an endpoint URL"));
    auto bearer = resolve_bearer_token(server, config);
    // An error ends the attempt, while an empty token is no error and the connection goes on
    // without one.
    if (!bearer) return std::unexpected(bearer.error());
    std::size_t header_count = config && config->headers ? config->headers->size() : 0;
    log::debug(kManagerTarget, "🔐 HTTP auth for {}: {}, custom headers: {}", server.name,
               *bearer ? "token present" : "none", header_count);
    HttpEndpoint ep;
    ep.url = *server.endpoint;
    if (config && config->headers) ep.headers = *config->headers;
    ep.bearer_token = *bearer;
    log::info(kManagerTarget, "🌐 Connecting via HTTP to: {}", ep.url);
    started = connect_http(build_mcp_client(server), ep, prefer, token);
  } else {
    auto builder = build_mcp_client(server);
    auto launch = stdio_launch(*config);
    if (!launch) return std::unexpected(McpError::make(launch.error()));
    started = connect_stdio(std::move(builder), *launch, prefer, token);
    if (!started) return std::unexpected(stdio_start_error(started.error(), *config->command));
    log::info(kManagerTarget, "✅ Created STDIO transport for MCP server");
  }
  if (!started) return std::unexpected(started.error());
  McpClient peer = std::move(*started);

  const auto& info = peer.server_info();
  log::info(kManagerTarget, "✅ Connected to MCP server: {} (protocol {})", debug_name(info.name), info.protocol_version);

  auto tools = list_server_tools(peer, server.name, token);
  if (!tools) {
    // Ends the session at once, since it will not be stored.
    peer.close();
    return std::unexpected(tools.error());
  }
  log::info(kManagerTarget, "📦 Found {} tools from MCP server {}", tools->size(), server.name);
  for (const auto& t : *tools) log::info(kManagerTarget, "   - {}: {}", t.name, debug_name(t.description));

  McpConnection conn;
  conn.server = server;
  conn.tools = std::move(*tools);
  conn.limits = limits_of(config);
  // Resources are optional: this call has no error to check, so a server that offers tools but no
  // resources still connects.
  auto listing = list_server_resources(peer, server.name, token);
  conn.resources = std::move(listing.resources);
  conn.resource_templates = std::move(listing.templates);
  conn.peer = std::move(peer);
  // The number is taken once for each successful connect and must be set before storing, because
  // refreshes compare against it.
  conn.generation = next_generation_.fetch_add(1);
  store_if_current(conn, 0, /*insert=*/true);
  return conn;
}

// Listing the tools doubles as the test of a held connection: success gives a fresh list, failure
// means the connection is dropped and built anew.
McpResult<McpConnection> McpManager::ensure_connected(const catalog::ToolRecord& server, const CancellationToken& token) {
  if (auto held = connection(server.id)) {
    auto tools = list_server_tools(held->peer, server.name, token);
    if (tools) {
      // The copy keeps the generation, since it is still the same session; a refresh that started
      // earlier may therefore still write its tools.
      McpConnection fresh = *held;
      fresh.tools = std::move(*tools);
      auto listing = list_server_resources(fresh.peer, server.name, token);
      fresh.resources = std::move(listing.resources);
      fresh.resource_templates = std::move(listing.templates);
      // Written back only while the map still holds the connection this started from: a
      // disconnect in the meantime stays a disconnect.
      store_if_current(fresh, held->generation, /*insert=*/false);
      // The caller gets the fresh lists even when the map no longer took them.
      return fresh;
    }
    // A cancelled listing says nothing about the connection, so it stays in the registry and no
    // reconnect is tried.
    if (token.is_cancelled()) return std::unexpected(tools.error());
    log::warn(kManagerTarget, "⚠️ Cached connection for '{}' is stale, reconnecting: {}", server.name,
              tools.error().short_form());
    // Declared outside the block so that the old connection is released after the lock, not under
    // it.
    std::optional<McpConnection> removed;
    {
      std::unique_lock lk(registry_->mu);
      auto it = registry_->connections.find(server.id);
      // Another thread may have reconnected since: if this call held generation 4 and the map now
      // has 5, the newer one is not removed here.
      if (it != registry_->connections.end() && it->second.generation == held->generation) {
        removed = std::move(it->second);
        registry_->connections.erase(it);
      }
    }
    if (removed) log::info(kManagerTarget, "🔌 Disconnected from MCP server: {}", server.id);
  }
  return connect_with_token_refresh(server, token);
}

// Makes at most one token refresh and at most two connection attempts. The refresh happens either
// beforehand, when the token's expiry calls for it, or after the server has rejected the token,
// never both. A server without OAuth credentials goes straight to connect_server.
McpResult<McpConnection> McpManager::connect_with_token_refresh(const catalog::ToolRecord& server,
                                                                const CancellationToken& token) {
  auto credentials = load_oauth_credentials(server);
  if (!credentials) return connect_server(server, token);
  catalog::ToolRecord current = server;
  bool refreshed = false;
  if (credentials->refresh_token && token_needs_refresh(credentials->metadata.token_expires_at)) {
    // Set before the outcome is known, so a refresh that failed here is not repeated after a
    // rejected connection.
    refreshed = true;
    auto fresh = refresh_oauth_token(*this, current, std::nullopt, token);
    if (fresh) {
      current = std::move(*fresh);
    } else if (fresh.error().kind == OAuthRefreshError::Kind::Transient) {
      // A passing failure does not stop the attempt: the stored token may still be accepted, so
      // the connection is tried with it.
      log::warn(kManagerTarget, "⚠️ Proactive OAuth refresh for '{}' failed: {}", current.name, fresh.error().message);
    } else {
      // Any other failure needs the user to sign in again, so no connection is tried.
      return std::unexpected(needs_sign_in_error(current, fresh.error().message));
    }
  }
  auto connected = connect_server(current, token);
  // Only an authentication error is worth a refresh. Success, a refresh already made, a cancelled
  // call and other errors are returned as they are.
  if (connected || refreshed || token.is_cancelled() || !is_auth_error(connected.error())) return connected;
  auto again = load_oauth_credentials(current);
  // Without a refresh token there is nothing to retry with, so the server's own rejection is
  // returned.
  if (!again || !again->refresh_token) return connected;
  log::info(kManagerTarget, "🔐 MCP server '{}' rejected the stored token; refreshing once", current.name);
  // The token the server has just rejected is passed along; the refresh made ahead of time has
  // none to name.
  auto fresh = refresh_oauth_token(*this, current, again->access_token, token);
  if (fresh) return connect_server(*fresh, token);
  if (fresh.error().kind == OAuthRefreshError::Kind::Transient)
    return std::unexpected(connected.error().wrap("OAuth token refresh failed: " + fresh.error().message));
  return std::unexpected(needs_sign_in_error(current, fresh.error().message));
}

void McpManager::disconnect_server(const std::string& server_id) {
  std::optional<McpConnection> removed;
  {
    std::unique_lock lk(registry_->mu);
    auto it = registry_->connections.find(server_id);
    // An unknown id is no error and leaves no log line, so a second disconnect does nothing.
    if (it == registry_->connections.end()) return;
    removed = std::move(it->second);
    registry_->connections.erase(it);
  }
  log::info(kManagerTarget, "🔌 Disconnected from MCP server: {}", server_id);
  // The map's copy is released here, outside the lock; the session ends with its last copy.
}

// Returns a copy that can be used without the lock. Its tool list is a snapshot and does not
// follow later refreshes.
std::optional<McpConnection> McpManager::connection(const std::string& server_id) const {
  std::shared_lock lk(registry_->mu);
  auto it = registry_->connections.find(server_id);
  if (it == registry_->connections.end()) return std::nullopt;
  return it->second;
}

std::size_t McpManager::connection_count() const {
  std::shared_lock lk(registry_->mu);
  return registry_->connections.size();
}

void McpManager::disconnect_all() {
  std::unordered_map<std::string, McpConnection> all;
  {
    std::unique_lock lk(registry_->mu);
    // Swapping empties the registry in one step, so other threads see no connections while the
    // sessions are closed without the lock.
    all.swap(registry_->connections);
  }
  // At exit the sessions end even where a turn still holds a copy.
  for (auto& [id, conn] : all) conn.peer.close();
}

// Works in three steps: copy what is needed under a shared lock, ask the server with no lock held,
// then write under an exclusive lock if the connection is still the same one. It takes the
// registry instead of a manager, because the job calling it may outlive the manager.
void McpManager::refresh_server_tools(const std::shared_ptr<Registry>& registry, const std::string& server_id,
                                      const std::string& server_name, std::shared_ptr<ToolListListener> listener,
                                      const CancellationToken& token) {
  McpClient peer;
  McpCallLimits limits;
  std::uint64_t generation = 0;
  {
    std::shared_lock lk(registry->mu);
    auto it = registry->connections.find(server_id);
    // The server was disconnected before the job ran, so there is nothing to refresh.
    if (it == registry->connections.end()) return;
    peer = it->second.peer;
    limits = it->second.limits;
    generation = it->second.generation;
  }
  auto tools = list_server_tools_with_timeout(peer, server_name, limits, token);
  if (!tools) {
    log::warn(kManagerTarget, "⚠️ Re-listing tools for '{}' after list_changed failed: {}", server_name,
              tools.error().full());
    // On failure the earlier tool list stays in place and the listener is not told.
    return;
  }
  {
    std::unique_lock lk(registry->mu);
    auto it = registry->connections.find(server_id);
    // The request ran unlocked, so the entry may be gone or belong to a newer connect. With
    // generation 7 noted above and 8 found here, the list came from the old session and must not
    // overwrite the new one.
    if (it == registry->connections.end() || it->second.generation != generation) {
      // Logging needs no registry access, so the lock is given up first.
      lk.unlock();
      log::debug(kManagerTarget, "🔄 Re-listed tools of '{}' dropped: its connection has gone", server_name);
      return;
    }
    // Copied, not moved, because the count and the listener below still need the list.
    it->second.tools = *tools;
  }
  log::info(kManagerTarget, "🔄 MCP server '{}' tool list refreshed: {} tool(s)", server_name, tools->size());
  // Both the pointer and the function it holds may be empty. The call is made after the lock has
  // ended, so a listener can use the manager without blocking on itself.
  if (listener && *listener) (*listener)(ToolListUpdate{server_id, server_name, std::move(*tools)});
}

// Connects with the bare address, without token or custom headers, lists the tools and closes
// again. A server that demands sign-in therefore fails here with its refusal.
McpResult<std::vector<McpTool>> McpManager::test_http_connection(const std::string& endpoint,
                                                                 const CancellationToken& token) {
  // The address names the server in every error text, masked; the request gets it whole.
  const std::string shown = net::redact_url(endpoint);
  log::info(kManagerTarget, "🧪 Testing HTTP connection to: {}", shown);
  auto builder = test_builder(shown);
  HttpEndpoint ep;
  ep.url = endpoint;
  auto client = connect_http(std::move(builder), ep, false, token);
  if (!client) return std::unexpected(client.error());
  auto tools = list_server_tools(*client, shown, token);
  // Closed before the listing is checked, so the session ends on failure too.
  client->close();
  if (!tools) return std::unexpected(tools.error());
  log::info(kManagerTarget, "✅ HTTP test successful: found {} tools", tools->size());
  return tools;
}

// The config is used exactly as given: sealed or masked values are not resolved here, so the
// caller must have done that with unmask_secrets or open_secrets. A missing command becomes an
// empty label, and stdio_launch reports what it cannot launch.
McpResult<std::vector<McpTool>> McpManager::test_stdio_connection(const McpConfig& config,
                                                                  const CancellationToken& token) {
  const std::string label = config.command.value_or("");
  log::info(kManagerTarget, "🧪 Testing STDIO connection: {}", redact_command(debug_form(config.command)));
  auto builder = test_builder(redact_command(label));
  auto launch = stdio_launch(config);
  if (!launch) return std::unexpected(McpError::make(launch.error()));
  auto client = connect_stdio(std::move(builder), *launch, config.prefer_2026_protocol.value_or(false), token);
  // Takes the label unredacted, because stdio_start_error redacts it itself.
  if (!client) return std::unexpected(stdio_start_error(client.error(), label));
  auto tools = list_server_tools(*client, redact_command(label), token);
  client->close();
  if (!tools) return std::unexpected(tools.error());
  log::info(kManagerTarget, "✅ STDIO test successful: found {} tools", tools->size());
  return tools;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "401" as a number of its own: not part of a longer number ("4010", "1401", "401.5") and not
// the port after a host's ":" (a refused connection to port 401 is no sign-in problem).
bool has_status_401(std::string_view t) {
  // A rejected match does not end the search: in "port :401, status 401" the first is skipped and
  // the second counts.
  for (auto at = t.find("401"); at != std::string_view::npos; at = t.find("401", at + 1)) {
    // At the start of the text a blank stands in for the missing character, so "401 unauthorized"
    // counts.
    const char before = at == 0 ? ' ' : t[at - 1];
    if (is_digit(before) || before == '.' || before == ':') continue;
    const std::size_t end = at + 3;
    if (end < t.size() && is_digit(t[end])) continue;
    // A full stop disqualifies only when a digit follows, so "status 401." at the end of a
    // sentence still counts.
    if (end + 1 < t.size() && t[end] == '.' && is_digit(t[end + 1])) continue;
    return true;
  }
  return false;
}

}  // namespace

// Judges an error by its words, ignoring case. The number needs a companion word: "HTTP 401"
// counts, "tool 401 failed" does not. Likewise "unauthorized" without the number counts only
// together with "error", while the phrases in the list are enough alone.
bool looks_like_auth_error(std::string_view text) {
  std::string t(text);
  // The unsigned parameter matters: bytes of non-ASCII text can be negative as char, and tolower
  // is undefined for those.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if (has_status_401(t) && (has("unauthorized") || has("http"))) return true;
  if (has("unauthorized") && has("error")) return true;
  for (std::string_view s : {"token expired", "token has expired", "invalid_token", "authentication required",
                             "auth required", "authrequired"})
    if (has(s)) return true;
  return false;
}

bool is_auth_error(const McpError& e) {
  // The transport's own refusal counts whatever the words around it say.
  if (e.http_status == 401) return true;
  // Searches the full error text, so a refusal wrapped in other messages is still found.
  return looks_like_auth_error(e.full());
}

}  // namespace qm::mcp
