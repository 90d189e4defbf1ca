#pragma once
// The network steps of an MCP server's OAuth sign-in: discovery of the authorization server
// (protected-resource metadata, then the server's own metadata, both checked against what they
// claim to describe), dynamic client registration, the authorization URL with PKCE, the code
// exchange and the refresh request. Every OAuth address must be https, or plain http on this
// machine; the server's custom headers go only to its endpoint's origin.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/mcp/oauth/http.h"
#include "agent-core/mcp/oauth/wire.h"
#include "platform/runtime/cancel.h"

namespace qm::mcp::oauth {

// Each discovery, registration, exchange and probe request may take this long.
inline constexpr std::chrono::seconds kRequestLimit{15};
// The refresh's token request and its metadata look-up.
inline constexpr std::chrono::seconds kRefreshLimit{10};

struct AuthorizationServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::vector<std::string>> scopes_supported;
};

struct OAuthDiscovery {
  std::string resource_metadata_url;
  std::string authorization_server_url;  // as the resource listed it
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::vector<std::string> scopes;
  std::string resource;  // canonical resource identifier of the endpoint
  std::optional<std::string> registration_endpoint;
};

// The custom headers of one server, sent only to requests for its endpoint's origin.
struct EndpointHeaders {
  std::string endpoint;
  HeaderList headers;
  HeaderList for_url(const std::string& url) const;
};

// The first usable metadata document of the server (RFC 8414, then OpenID discovery), whose
// issuer must name the server. Requests go without custom headers unless `headers` allows.
std::expected<AuthorizationServerMetadata, std::string> fetch_authorization_server_metadata(
    const std::string& server_url, const EndpointHeaders& headers, std::chrono::milliseconds limit,
    const rt::CancellationToken& token);

std::expected<OAuthDiscovery, std::string> discover_oauth_metadata(const EndpointHeaders& endpoint,
                                                                   const rt::CancellationToken& token);

struct RegisteredClient {
  std::string client_id;
  std::optional<std::string> client_secret;
};
// The fixed client id when the server offers no registration; otherwise one registration.
std::expected<RegisteredClient, std::string> register_client(const OAuthDiscovery& discovery,
                                                             const std::string& redirect_uri,
                                                             const rt::CancellationToken& token);

struct PreparedAuthorization {
  std::string auth_url;
  std::string redirect_uri;
  std::string pkce_verifier;
  std::string csrf_state;
};
std::expected<PreparedAuthorization, std::string> build_oauth_client(const OAuthDiscovery& discovery,
                                                                     const std::string& redirect_uri,
                                                                     const std::string& client_id);
// The three address checks of the client ("Invalid authorization endpoint", ...).
std::optional<std::string> check_client_urls(const OAuthDiscovery& discovery, const std::string& redirect_uri);

// The client authentication of a token request: HTTP Basic with a secret, else a client_id
// field.
struct ClientAuth {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// The authorization-code exchange; a grant, or why not (never the code or verifier).
TokenAnswer exchange_code(const std::string& token_endpoint, const std::string& code, const std::string& verifier,
                          const ClientAuth& client, const std::string& redirect_uri, const std::string& resource,
                          const rt::CancellationToken& token);

// One refresh_token request (10 s).
TokenAnswer request_token_refresh(const std::string& token_endpoint, const ClientAuth& client,
                                  const std::string& refresh_token, const std::optional<std::string>& resource,
                                  const rt::CancellationToken& token);

}  // namespace qm::mcp::oauth
