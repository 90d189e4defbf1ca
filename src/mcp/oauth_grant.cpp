/*
 * Turns the encrypted token stored in a server's row into usable credentials, and renews OAuth
 * grants that are expiring or were refused. For a connect, the stored token is decrypted, parsed
 * and handed out as the bearer value. A refresh goes through the manager's row store: under the
 * server's own lock it re-reads the row, asks the token endpoint for a new grant, seals the result
 * and persists it with the updated metadata. Tokens that are read or received are registered with
 * the log's masking before they are passed on.
 */
#include "src/mcp/oauth_grant.h"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "agent-core/mcp/oauth/flow.h"
#include "platform/secrets/registry.h"
#include "src/mcp/log_targets.h"
#include "src/mcp/manager.h"
#include "src/mcp/token_store.h"
#include "src/services/logger.h"
#include "src/services/master_key.h"

namespace qm::mcp {
namespace {

// Parses with exceptions off, so malformed text gives nullopt instead of a throw. Only a missing
// or non-string access_token voids the record; an empty refresh_token or client_secret counts as
// absent. For example, {"access_token":"a","refresh_token":""} yields "a" with no refresh token,
// so a refresh stops early instead of sending an empty one.
std::optional<StoredOAuthToken> read_token_record(const std::string& plain) {
  auto j = nlohmann::json::parse(plain, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto at = j.find("access_token");
  if (at == j.end() || !at->is_string()) return std::nullopt;
  StoredOAuthToken t;
  t.access_token = at->get<std::string>();
  if (auto r = j.find("refresh_token"); r != j.end() && r->is_string() && !r->get_ref<const std::string&>().empty())
    t.refresh_token = r->get<std::string>();
  if (auto s = j.find("client_secret"); s != j.end() && s->is_string() && !s->get_ref<const std::string&>().empty())
    t.client_secret = s->get<std::string>();
  return t;
}

// What an authorization server handed out is its choice: masked in the log and in error texts
// only, so that it cannot hide text from the model or the user.
void remember(const OAuthCredentials& c) {
  log::remember_secret(c.access_token, log::SecretSource::Chosen);
  if (c.refresh_token) log::remember_secret(*c.refresh_token, log::SecretSource::Chosen);
  if (c.client_secret) log::remember_secret(*c.client_secret, log::SecretSource::Chosen);
}

}  // namespace

// An absent refresh token is written as null and an absent client secret is left out;
// read_token_record reads both back as absent.
std::string StoredOAuthToken::to_json() const {
  nlohmann::ordered_json j = {{"access_token", access_token},
                              {"refresh_token", refresh_token ? nlohmann::ordered_json(*refresh_token) : nullptr}};
  if (client_secret) j["client_secret"] = *client_secret;
  return j.dump();
}

std::expected<std::string, std::string> seal_token(const StoredOAuthToken& t) {
  auto key = services::get_encryption_key();
  if (!key) return std::unexpected(key.error());
  return services::encrypt_with_key(*key, t.to_json());
}

// Every failure ends in the same nullopt: wrong transport or auth type, no metadata, no stored
// token, failed decryption or an unreadable record. The refresh therefore reports all of them as a
// needed sign-in.
std::optional<OAuthCredentials> load_oauth_credentials(const catalog::ToolRecord& row) {
  auto config = parse_mcp_config(row);
  if (!config || config->transport != McpTransport::Http || config->auth_type != McpAuthType::OAuth ||
      !config->oauth_metadata || !row.auth_token)
    return std::nullopt;
  auto plain = services::decrypt_secret(*row.auth_token);
  if (!plain) return std::nullopt;
  auto record = read_token_record(*plain);
  if (!record) return std::nullopt;
  OAuthCredentials c{record->access_token, record->refresh_token, record->client_secret, *config->oauth_metadata};
  remember(c);
  return c;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A token counts as expiring 60 seconds early: with an expiry of 1000 this turns true at 940. An
// unknown expiry gives false, so such a token is renewed only when the caller reports it as
// rejected.
bool token_needs_refresh(std::optional<std::int64_t> expires_at) {
  if (!expires_at) return false;
  // Saturating: an expiry near the bottom of the range is long past.
  if (*expires_at < std::numeric_limits<std::int64_t>::min() + 60) return true;
  return unix_now() >= *expires_at - 60;
}

// A successful nullopt means "connect without a token": no config, no auth, or Bearer with nothing
// stored. OAuth with nothing stored is an error instead, because the user has to authorize first.
// Expiry is not checked here, so a refresh has to come before this call.
McpResult<std::optional<std::string>> resolve_bearer_token(const catalog::ToolRecord& server,
                                                           const std::optional<McpConfig>& config) {
  if (!config || !config->auth_type || *config->auth_type == McpAuthType::None) return std::nullopt;
  if (*config->auth_type == McpAuthType::Bearer) {
    if (!server.auth_token) return std::nullopt;
    auto plain = services::decrypt_secret(*server.auth_token);
    if (!plain) return std::unexpected(McpError::make(plain.error()).wrap("Failed to decrypt MCP bearer token"));
    log::remember_secret(*plain);
    return std::optional<std::string>(*plain);
  }
  if (!server.auth_token)
    return std::unexpected(McpError::make(
        "OAuth token not found for MCP server. Please re-authorize in Settings (MCP server: " + server.name + ")."));
  auto plain = services::decrypt_secret(*server.auth_token);
  if (!plain) return std::unexpected(McpError::make(plain.error()).wrap("Failed to decrypt MCP OAuth token"));
  auto j = nlohmann::json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(McpError::make("invalid JSON").wrap("Invalid OAuth token JSON"));
  if (!j.is_object() || !j.contains("access_token") || !j["access_token"].is_string())
    return std::unexpected(McpError::make("Missing access_token in OAuth data"));
  std::string token = j["access_token"].get<std::string>();
  log::remember_secret(token, log::SecretSource::Chosen);
  return std::optional<std::string>(token);
}

McpError needs_sign_in_error(const catalog::ToolRecord& row, const std::string& message) {
  return McpError::make("MCP server '" + row.name + "' needs sign-in, authentication required: " + message);
}

// `rejected` is the access token the server refused; without it, the stored expiry decides whether
// a refresh is due. On success the caller gets the stored row and should go on with it, since
// `row` may hold the old token.
std::expected<catalog::ToolRecord, OAuthRefreshError> refresh_oauth_token(McpManager& manager,
                                                                          const catalog::ToolRecord& row,
                                                                          const std::optional<std::string>& rejected,
                                                                          const CancellationToken& token) {
  using Kind = OAuthRefreshError::Kind;
  auto fail = [](Kind k, std::string m) { return std::unexpected(OAuthRefreshError{k, std::move(m)}); };
  auto store = manager.tool_row_store();
  if (!store) return fail(Kind::Transient, "no token store installed");

  // The lock is held across the network request, so a second caller for the same server waits for
  // the outcome. The local shared_ptr is declared before the guard and so outlives it.
  auto lock_of_server = manager.refresh_lock(row.id);
  std::lock_guard held(*lock_of_server);

  // Read only after the lock is taken, because another refresh may have replaced the grant while
  // this call waited.
  auto fresh = store->load_tool(row.id);
  if (!fresh) return fail(Kind::Transient, fresh.error());
  auto grant = load_oauth_credentials(*fresh);
  if (!grant) return fail(Kind::NeedsSignIn, "no stored OAuth grant");

  // Suppose two callers both had "t1" rejected. The first stores "t2"; the second then finds "t2"
  // differs from "t1" and returns the row without using the refresh token again.
  const bool already = rejected ? grant->access_token != *rejected : !token_needs_refresh(grant->metadata.token_expires_at);
  if (already) {
    log::info(kManagerTarget, "🔐 OAuth grant for '{}' was already refreshed", row.name);
    return *fresh;
  }
  if (!grant->refresh_token) return fail(Kind::NeedsSignIn, "no refresh token stored");

  OAuthMetadata metadata = grant->metadata;
  if (!metadata.token_endpoint) {
    oauth::EndpointHeaders none;
    auto bounded = token.child(rt::deadline_in(oauth::kRefreshLimit));
    auto server = oauth::fetch_authorization_server_metadata(
        metadata.authorization_server_url, none,
        std::chrono::duration_cast<std::chrono::milliseconds>(oauth::kRefreshLimit), bounded);
    if (!server && bounded.timed_out())
      return fail(Kind::NeedsSignIn, "token endpoint unknown: Timed out fetching Authorization Server Metadata");
    if (!server) return fail(Kind::NeedsSignIn, "token endpoint unknown: " + server.error());
    metadata.token_endpoint = server->token_endpoint;
    // Saved so that later refreshes can skip the lookup. A failed save is only logged, since
    // `metadata` carries the endpoint on to the final persist as well.
    auto saved = store->persist(row.id, TokenUpdate::keep(), metadata);
    if (!saved)
      log::warn(kManagerTarget, "⚠️ Could not persist token endpoint for '{}': {}", row.name, saved.error());
  }

  oauth::ClientAuth client{metadata.client_id.value_or(std::string(oauth::kFixedClientId)), grant->client_secret};
  std::optional<std::string> resource;
  if (fresh->endpoint) resource = oauth::canonical_resource_uri(*fresh->endpoint);

  log::info(kManagerTarget, "🔐 Refreshing OAuth token for MCP server '{}'", row.name);
  auto answer = oauth::request_token_refresh(*metadata.token_endpoint, client, *grant->refresh_token, resource, token);

  // The stored grant is left as it is, so a later attempt can use the same refresh token.
  if (auto* failed = std::get_if<oauth::TokenFailed>(&answer)) return fail(Kind::Transient, failed->message);
  if (auto* refused = std::get_if<oauth::TokenRejected>(&answer)) {
    // The grant may have been replaced during the request by a writer that does not hold this
    // lock. Refresh tokens are compared because that is what was refused; a different one means
    // the refusal concerns an outdated grant, which must not lead to clearing the new one.
    auto again = store->load_tool(row.id);
    if (again) {
      auto newer = load_oauth_credentials(*again);
      if (newer && newer->refresh_token != grant->refresh_token) {
        log::info(kManagerTarget, "🔐 Refresh for '{}' rejected, but a newer grant is stored; using it", row.name);
        return *again;
      }
    }
    // Only the authorization state is reset; the copied metadata keeps the client id and token
    // endpoint.
    OAuthMetadata cleared = metadata;
    cleared.is_authorized = false;
    cleared.token_expires_at.reset();
    auto saved = store->persist(row.id, TokenUpdate::clear(), cleared);
    if (!saved) log::warn(kManagerTarget, "⚠️ Could not clear rejected grant for '{}': {}", row.name, saved.error());
    std::string why = refused->error + (refused->description ? ": " + *refused->description : "");
    return fail(Kind::NeedsSignIn, "refresh token rejected (" + why + ")");
  }

  const auto& tokens = std::get<oauth::TokenGrant>(answer);
  // The answer may omit the refresh token, in which case the old one stays valid for the record:
  // "r1" plus an answer with only "a2" is stored as "a2" and "r1". The client secret is carried
  // over because the whole record is replaced.
  StoredOAuthToken record{tokens.access_token, tokens.refresh_token ? tokens.refresh_token : grant->refresh_token,
                          grant->client_secret};
  log::remember_secret(record.access_token, log::SecretSource::Chosen);
  if (record.refresh_token) log::remember_secret(*record.refresh_token, log::SecretSource::Chosen);
  auto sealed = seal_token(record);
  if (!sealed) return fail(Kind::Transient, sealed.error());
  // Without a stated lifetime the old expiry must go. If it stayed at 1000 while the time is 2000,
  // the new token would at once count as expiring and be refreshed on each check.
  if (tokens.expires_in) metadata.token_expires_at = oauth::expiry_after(unix_now(), *tokens.expires_in);
  else metadata.token_expires_at.reset();
  metadata.is_authorized = true;
  // Token and metadata go into one persist call, so the stored expiry belongs to the stored token.
  auto saved = store->persist(row.id, TokenUpdate::set(*sealed), metadata);
  if (!saved) return fail(Kind::Transient, saved.error());
  log::info(kManagerTarget, "✅ Refreshed OAuth token for MCP server '{}'", row.name);
  return *saved;
}

}  // namespace qm::mcp
