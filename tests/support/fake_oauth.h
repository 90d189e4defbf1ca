#pragma once
// A protected MCP server and its authorization server on two loopback origins, for the sign-in
// tests and benches. The MCP endpoint (/mcp, streamable HTTP answering in plain JSON) refuses
// any request without the current access token with a 401 and a Bearer challenge naming its
// protected-resource metadata. The authorization server publishes its metadata, registers
// clients, redirects /authorize back with a code and the state, and its token endpoint checks
// the code, the PKCE verifier, the redirect URI, the resource and the client authentication,
// and rotates both tokens on every refresh. Everything it receives is recorded.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace qm::test {

class FakeOAuth {
 public:
  struct Options {
    bool protect = true;                  // false: the endpoint answers without a token
    bool registration = true;             // offer dynamic client registration
    bool issue_client_secret = true;      // the registration issues a secret
    std::optional<std::string> issuer;    // the issuer the metadata claims (default: its own URL)
    std::optional<std::string> resource;  // the resource the PRM names (default: the endpoint)
    long exchange_expires_in = 3600;      // expires_in of the code exchange (-1: none)
    long refresh_expires_in = 3600;       // expires_in of a refresh (-1: none)
    bool refuse_authorization = false;    // /authorize redirects with error=access_denied
    bool reject_refresh = false;          // the token endpoint answers invalid_grant to a refresh
    bool refresh_unavailable = false;     // the token endpoint answers a refresh with a 503 page
    std::optional<std::string> client_secret;  // the secret the registration issues (default: a fixed one)
    std::optional<std::string> exchange_refresh_token;  // what the code exchange issues (default: numbered)
  };

  // One request as the fake saw it.
  struct Seen {
    std::string origin;  // "mcp" or "auth"
    std::string method;
    std::string path;
    std::string api_key;        // the X-Api-Key header, if any
    std::string authorization;  // the Authorization header, if any
    std::string body;
    std::map<std::string, std::string> params;  // query or form parameters
  };

  FakeOAuth() : FakeOAuth(Options{}) {}
  explicit FakeOAuth(Options options);

  std::string endpoint() const { return mcp_.url("/mcp"); }
  std::string auth_origin() const { return auth_.url(); }

  // Plays the browser: opens the authorization URL, follows its redirect to the loopback
  // listener and answers that page's status and body (status 0 when nothing answered there).
  struct Page {
    int status = 0;
    std::string body;
    std::string location;  // where /authorize sent the browser
  };
  Page browse(const std::string& auth_url) const;

  std::vector<Seen> seen() const;
  std::vector<Seen> seen(const std::string& origin, const std::string& path) const;
  // Token requests per grant type.
  std::size_t token_requests(const std::string& grant_type) const;
  std::string access_token() const;
  std::string refresh_token() const;
  // The current access token stops working (as if revoked) until the next refresh.
  void invalidate_access_token();
  // A token the endpoint accepts without any sign-in (a bearer token the user was given, or a
  // grant issued earlier), and the refresh token that goes with it.
  void accept_token(const std::string& token, const std::string& refresh_token = "");
  void set_reject_refresh(bool yes);
  const std::string& client_secret() const { return client_secret_; }

 private:
  void record(Seen s);

  Options options_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::map<std::string, std::string> codes_;  // code -> "challenge|redirect_uri|client_id|resource"
  std::string access_token_;
  std::string refresh_token_;
  int serial_ = 0;
  std::string client_secret_;
  bool reject_refresh_ = false;
  std::string auth_url_;
  HttpServer mcp_;
  HttpServer auth_;
};

}  // namespace qm::test
