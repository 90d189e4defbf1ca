/*
 * Carries out the client side of an OAuth authorization code sign-in with PKCE for an MCP
 * endpoint. Discovery probes the endpoint, reads its Protected Resource Metadata and then the
 * metadata of the authorization server named there. Its result feeds client registration and the
 * building of the browser URL, and later the token requests. The verifier and state made with that
 * URL must be kept until the code comes back. No state is held here between calls, and failures
 * are returned as values with a message.
 */
#include "agent-core/mcp/oauth/flow.h"

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/json/capped.h"
#include "platform/text/ascii.h"

namespace qm::mcp::oauth {
namespace {

using Json = nlohmann::json;

// A list of strings, or nothing for an absent key; a wrong type makes `ok` false.
std::optional<std::vector<std::string>> string_list(const Json& doc, const char* key, bool null_ok, bool& ok) {
  // The flag is only ever cleared, not set, so a caller can run several reads with one flag and
  // test it once at the end. An empty array gives an empty list, which is distinct from no list.
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (it->is_null() && null_ok) return std::nullopt;
  if (!it->is_array()) {
    ok = false;
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) {
      ok = false;
      return std::nullopt;
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::optional<std::string> text_field(const Json& doc, const char* key, bool required, bool& ok) {
  auto it = doc.find(key);
  // Null is treated like an absent key, and only a required field makes that a failure. An empty
  // string passes as present.
  if (it == doc.end() || it->is_null()) {
    if (required) ok = false;
    return std::nullopt;
  }
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Returns nothing for text that is not a JSON object, for a missing required field and for a wrong
// type. The empty strings put in by value_or never leave this function, because a missing required
// field has cleared ok by then.
std::optional<AuthorizationServerMetadata> read_server_metadata(std::string_view body) {
  Json doc = qm::json::parse_capped(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  bool ok = true;
  AuthorizationServerMetadata m;
  m.issuer = text_field(doc, "issuer", true, ok).value_or("");
  m.authorization_endpoint = text_field(doc, "authorization_endpoint", true, ok).value_or("");
  m.token_endpoint = text_field(doc, "token_endpoint", true, ok).value_or("");
  m.registration_endpoint = text_field(doc, "registration_endpoint", false, ok);
  // The list is read only for its type: a value that is neither null nor an array of strings
  // refuses the document, but the entries themselves are not looked at.
  m.scopes_supported = string_list(doc, "scopes_supported", true, ok);
  (void)string_list(doc, "code_challenge_methods_supported", true, ok);
  if (!ok) return std::nullopt;
  return m;
}

// Both addresses must parse; two identical strings that do not parse count as different.
bool same_address(const std::string& a, const std::string& b) {
  auto ca = comparable_url(a), cb = comparable_url(b);
  return ca && cb && *ca == *cb;
}

// The caller must have checked that a secret is present. Both parts are form-encoded before they
// are joined, so a colon inside the client id is not taken for the separator.
std::string basic_auth(const ClientAuth& c) {
  return "Basic " + crypto::base64_encode(form_encode(c.client_id) + ":" + form_encode(*c.client_secret));
}

TokenAnswer token_request(const std::string& token_endpoint, std::vector<std::pair<std::string, std::string>> form,
                          const ClientAuth& client, std::chrono::milliseconds limit, bool refresh,
                          const rt::CancellationToken& token) {
  // Tested before the call is built, as the form carries a code or refresh token and the header
  // may carry the client secret.
  if (auto why = oauth_url_refusal(token_endpoint)) return TokenFailed{"Refused token endpoint: " + *why};
  HttpCall call;
  call.method = "POST";
  call.url = token_endpoint;
  call.limit = limit;
  call.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // The secret travels only in this header. Callers put client_id into the form when there is no
  // secret, so the client is identified in one place or the other.
  if (client.client_secret) call.headers.emplace_back("Authorization", basic_auth(client));
  call.body = form_body(form);
  auto reply = http_call(call, token);
  if (!reply) return TokenFailed{reply.error()};
  // The status is not judged here; it goes to the reader with the body. The refresh flag picks
  // which of the two readers interprets the answer.
  return refresh ? read_refresh_answer(reply->status, reply->body) : read_exchange_answer(reply->status, reply->body);
}

}  // namespace

// Keeps the headers configured for the MCP endpoint from reaching other servers. Another path on
// the same origin gets them, while a different host, scheme or port gets none, and neither does an
// address that does not parse.
HeaderList EndpointHeaders::for_url(const std::string& url) const {
  auto a = url_origin(url), b = url_origin(endpoint);
  if (a && b && *a == *b) return headers;
  return {};
}

std::expected<AuthorizationServerMetadata, std::string> fetch_authorization_server_metadata(
    const std::string& server_url, const EndpointHeaders& headers, std::chrono::milliseconds limit,
    const rt::CancellationToken& token) {
  if (auto why = oauth_url_refusal(server_url)) return std::unexpected("Refused authorization server: " + *why);
  // The candidates are tried in order. A failed request, a status outside 200 to 299 or an
  // unreadable document moves on to the next one, but a readable document that fails a check below
  // ends the search with an error. The limit applies to each request, so several slow candidates
  // can add up to more than one limit.
  for (const auto& candidate : authorization_server_metadata_urls(server_url)) {
    HttpCall call;
    call.url = candidate;
    call.limit = limit;
    call.headers = headers.for_url(candidate);
    call.headers.emplace_back("Accept", "application/json");
    auto reply = http_call(call, token);
    if (!reply || reply->status < 200 || reply->status > 299) continue;
    auto doc = read_server_metadata(reply->body);
    if (!doc) continue;
    // A document that speaks for another server must not steer the sign-in anywhere.
    if (!same_address(doc->issuer, server_url))
      return std::unexpected("Authorization Server Metadata from " + server_url + " names another issuer (" +
                             doc->issuer + ")");
    for (const auto* url : {&doc->authorization_endpoint, &doc->token_endpoint})
      if (auto why = oauth_url_refusal(*url)) return std::unexpected("Refused authorization server endpoint: " + *why);
    if (doc->registration_endpoint)
      if (auto why = oauth_url_refusal(*doc->registration_endpoint))
        return std::unexpected("Refused registration endpoint: " + *why);
    return *doc;
  }
  return std::unexpected("Could not fetch Authorization Server Metadata from " + server_url);
}

std::expected<OAuthDiscovery, std::string> discover_oauth_metadata(const EndpointHeaders& endpoint,
                                                                   const rt::CancellationToken& token) {
  OAuthDiscovery out;
  // The canonical form is kept as the identity of the endpoint: the metadata document is compared
  // with it below, and it is later sent as the resource parameter.
  auto resource = canonical_resource_uri(endpoint.endpoint);
  if (!resource) return std::unexpected(std::string("Invalid endpoint URL"));
  out.resource = *resource;

  HttpCall probe;
  probe.url = endpoint.endpoint;
  probe.limit = kRequestLimit;
  probe.headers = endpoint.headers;
  auto answer = http_call(probe, token);
  if (!answer) return std::unexpected(std::string("Failed to probe MCP endpoint"));
  // A 401 must say where the metadata is, and there is no fallback if it does not. Any other
  // status, be it 200 or 404, leads to the address derived from the endpoint.
  if (answer->status == 401) {
    auto challenge = parse_www_authenticate(answer->header("WWW-Authenticate"));
    if (!challenge) return std::unexpected(std::string("Missing WWW-Authenticate header"));
    if (!challenge->resource_metadata)
      return std::unexpected(std::string("401 response missing resource_metadata in WWW-Authenticate"));
    out.resource_metadata_url = *challenge->resource_metadata;
  } else {
    auto url = protected_resource_metadata_url(endpoint.endpoint);
    if (!url) return std::unexpected(std::string("Invalid MCP endpoint URL"));
    out.resource_metadata_url = *url;
  }
  // Both branches meet here, so an address taken from the server's header and a derived one pass
  // the same check before anything is fetched.
  if (auto why = oauth_url_refusal(out.resource_metadata_url))
    return std::unexpected("Refused Protected Resource Metadata address: " + *why);

  HttpCall meta;
  meta.url = out.resource_metadata_url;
  meta.limit = kRequestLimit;
  // The metadata address may lie on another origin, so the endpoint's own headers are added only
  // through for_url.
  meta.headers = endpoint.for_url(meta.url);
  meta.headers.emplace_back("Accept", "application/json");
  auto doc_reply = http_call(meta, token);
  if (!doc_reply) return std::unexpected(std::string("Failed to fetch Protected Resource Metadata"));
  Json doc = qm::json::parse_capped(doc_reply->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("Invalid Protected Resource Metadata JSON"));
  bool ok = true;
  auto servers = string_list(doc, "authorization_servers", false, ok);
  auto resource_scopes = string_list(doc, "scopes_supported", false, ok);
  // Read as optional so that a missing or null resource gets its own message further down and not
  // the general one about invalid JSON.
  auto named = text_field(doc, "resource", false, ok);
  if (!ok) return std::unexpected(std::string("Invalid Protected Resource Metadata JSON"));
  // The document must describe this endpoint, or a server could send the user's sign-in to an
  // authorization server of another resource.
  if (!named) return std::unexpected(std::string("Protected Resource Metadata names no resource"));
  auto named_canonical = canonical_resource_uri(*named);
  if (!named_canonical || *named_canonical != out.resource)
    return std::unexpected("Protected Resource Metadata is for another resource (" + *named +
                           "), not " + out.resource);
  if (!servers || servers->empty()) return std::unexpected(std::string("No authorization_servers in resource metadata"));
  // Only the first server listed is used; if its metadata cannot be had, discovery fails without
  // trying the others.
  out.authorization_server_url = servers->front();

  auto server = fetch_authorization_server_metadata(out.authorization_server_url, endpoint,
                                                    std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit),
                                                    token);
  if (!server) return std::unexpected(server.error());
  out.authorization_endpoint = server->authorization_endpoint;
  out.token_endpoint = server->token_endpoint;
  out.registration_endpoint = server->registration_endpoint;
  // The authorization server's scopes win when there are any. If its list is absent or empty, the
  // resource's scopes are used, and if those are absent too the list stays empty and
  // build_oauth_client leaves the scope parameter out.
  if (server->scopes_supported && !server->scopes_supported->empty()) out.scopes = *server->scopes_supported;
  else out.scopes = resource_scopes.value_or(std::vector<std::string>{});
  return out;
}

std::expected<RegisteredClient, std::string> register_client(const OAuthDiscovery& discovery,
                                                             const std::string& redirect_uri,
                                                             const rt::CancellationToken& token) {
  // Without a registration endpoint no request is made: the fixed client id is used with no
  // secret, so the token requests will name the client in the form.
  if (!discovery.registration_endpoint) return RegisteredClient{std::string(kFixedClientId), std::nullopt};
  HttpCall call;
  call.method = "POST";
  call.url = *discovery.registration_endpoint;
  call.limit = kRequestLimit;
  call.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  call.body = registration_body(redirect_uri);
  auto reply = http_call(call, token);
  if (!reply) return std::unexpected(std::string("Dynamic Client Registration request failed"));
  // The server's own words help to explain a refusal, but they are trimmed and cut to 500 so that
  // a long error page does not flood the message.
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("Registration failed (" + status_line(reply->status) +
                           "): " + first_chars(text::trim_ascii(reply->body), 500));
  Json doc = qm::json::parse_capped(reply->body, nullptr, false);
  // A body that did not parse is not an object either, so this one test covers both cases and
  // keeps the field reads off a discarded value.
  bool ok = doc.is_object();
  RegisteredClient out;
  if (ok) {
    out.client_id = text_field(doc, "client_id", true, ok).value_or("");
    // An absent or null secret is normal and means a client without one; a secret that is not a
    // string fails the registration.
    out.client_secret = text_field(doc, "client_secret", false, ok);
  }
  if (!ok) return std::unexpected(std::string("Invalid registration response JSON"));
  return out;
}

// An empty result means that all three parse. Nothing beyond parsing is tested here.
std::optional<std::string> check_client_urls(const OAuthDiscovery& discovery, const std::string& redirect_uri) {
  if (!parse_url(discovery.authorization_endpoint)) return "Invalid authorization endpoint";
  if (!parse_url(discovery.token_endpoint)) return "Invalid token endpoint";
  if (!parse_url(redirect_uri)) return "Invalid redirect URI";
  return std::nullopt;
}

std::expected<PreparedAuthorization, std::string> build_oauth_client(const OAuthDiscovery& discovery,
                                                                     const std::string& redirect_uri,
                                                                     const std::string& client_id) {
  if (auto why = check_client_urls(discovery, redirect_uri)) return std::unexpected(*why);
  PreparedAuthorization out;
  out.redirect_uri = redirect_uri;
  // Verifier and state are new on each call. The verifier stays in the result and only its
  // challenge goes into the URL; exchange_code later needs that same verifier to prove that both
  // requests belong together.
  out.pkce_verifier = new_pkce_verifier();
  out.csrf_state = new_state();
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"response_type", "code"},
      {"client_id", client_id},
      {"state", out.csrf_state},
      {"code_challenge", pkce_challenge(out.pkce_verifier)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", redirect_uri}};
  if (!discovery.scopes.empty()) {
    std::string joined;
    // Joins with single spaces, so "read" and "write" become "read write".
    for (const auto& s : discovery.scopes) joined += (joined.empty() ? "" : " ") + s;
    pairs.emplace_back("scope", joined);
  }
  pairs.emplace_back("resource", discovery.resource);
  std::string base = discovery.authorization_endpoint;
  std::string fragment;
  // Parameters placed after a '#' would belong to the fragment and not reach the server, so the
  // fragment is cut off here and put back at the very end.
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  // Picks what goes between the endpoint and the parameters. A base ending in "authorize" gets
  // '?', "authorize?a=1" gets '&', and "authorize?" or "authorize?a=1&" gets nothing, for which
  // '\0' stands. Calling back() is valid because that branch has found a '?' and base is therefore
  // not empty.
  const char joiner = base.find('?') == std::string::npos ? '?' : (base.back() == '?' || base.back() == '&' ? '\0' : '&');
  out.auth_url = base;
  if (joiner) out.auth_url.push_back(joiner);
  out.auth_url += form_body(pairs) + fragment;
  return out;
}

TokenAnswer exchange_code(const std::string& token_endpoint, const std::string& code, const std::string& verifier,
                          const ClientAuth& client, const std::string& redirect_uri, const std::string& resource,
                          const rt::CancellationToken& token) {
  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", verifier}};
  if (!client.client_secret) form.emplace_back("client_id", client.client_id);
  // Must be the same URI that was sent in the authorization request, port included, because the
  // OAuth standard has the server compare the two.
  form.emplace_back("redirect_uri", redirect_uri);
  form.emplace_back("resource", resource);
  return token_request(token_endpoint, std::move(form), client,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kRequestLimit), false, token);
}

TokenAnswer request_token_refresh(const std::string& token_endpoint, const ClientAuth& client,
                                  const std::string& refresh_token, const std::optional<std::string>& resource,
                                  const rt::CancellationToken& token) {
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"},
                                                           {"refresh_token", refresh_token}};
  if (!client.client_secret) form.emplace_back("client_id", client.client_id);
  // The resource is sent only when the caller knows it. Unlike exchange_code, a refresh can go
  // without it.
  if (resource) form.emplace_back("resource", *resource);
  return token_request(token_endpoint, std::move(form), client,
                       std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshLimit), true, token);
}

}  // namespace qm::mcp::oauth
