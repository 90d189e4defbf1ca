#pragma once
// A server's OAuth grant as stored (the encrypted token record in `auth_token` and the
// metadata in its configuration), the bearer token a connection sends, and the refresh of an
// expiring or rejected access token: one refresh at a time per server, each re-reading the row
// so that callers that hit the same old token cause one token request.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agent-core/mcp/client.h"
#include "src/db/catalog/records.h"
#include "src/mcp/config.h"

namespace qm::mcp {

class McpManager;

// The decrypted token record: {"access_token", "refresh_token", and "client_secret" when the
// registration issued one}. Readers other than the refresh ignore the secret.
struct StoredOAuthToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_secret;
  std::string to_json() const;
};

// The record, encrypted under the master key; the master key's error text otherwise.
std::expected<std::string, std::string> seal_token(const StoredOAuthToken& t);

struct OAuthCredentials {
  std::string access_token;
  std::optional<std::string> refresh_token;  // never empty
  std::optional<std::string> client_secret;
  OAuthMetadata metadata;
};

// Nothing unless the row is an HTTP server of auth type "oauth" with metadata and a token that
// decrypts to a record with a text `access_token`.
std::optional<OAuthCredentials> load_oauth_credentials(const catalog::ToolRecord& row);

// True when the expiry is present and now is at or after it minus 60 s.
bool token_needs_refresh(std::optional<std::int64_t> expires_at);

std::int64_t unix_now();

// The bearer token the row's connection sends (none for auth type none or absent, the
// decrypted text for "bearer", the record's access token for "oauth"). Never refreshes.
McpResult<std::optional<std::string>> resolve_bearer_token(const catalog::ToolRecord& server,
                                                           const std::optional<McpConfig>& config);

struct OAuthRefreshError {
  enum class Kind { NeedsSignIn, Transient };
  Kind kind = Kind::Transient;
  std::string message;
};

// Refreshes the server's access token, unless the stored grant shows another caller already
// did: with `rejected`, when the stored access token differs from it; without, when the
// stored token is not about to expire. The row as stored afterwards.
std::expected<catalog::ToolRecord, OAuthRefreshError> refresh_oauth_token(McpManager& manager,
                                                                          const catalog::ToolRecord& row,
                                                                          const std::optional<std::string>& rejected,
                                                                          const CancellationToken& token);

// "MCP server '{name}' needs sign-in, authentication required: {message}".
McpError needs_sign_in_error(const catalog::ToolRecord& row, const std::string& message);

}  // namespace qm::mcp
