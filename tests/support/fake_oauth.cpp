/*
 * Runs two local HTTP servers that play an MCP endpoint guarded by a bearer token and the OAuth
 * server that issues it. A client without the current token gets a 401, which leads it through the
 * metadata documents to /authorize for a one-time code and to /token for tokens that change with
 * each grant. Handlers run on worker threads and share the codes, tokens and request log under
 * mu_, while a test reads the log or swaps the tokens from its own thread. browse() takes the
 * place of the user's browser.
 */
#include "tests/support/fake_oauth.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/text/hex.h"

namespace qm::test {
namespace {

using json = nlohmann::json;

// The PKCE S256 transform: /token applies it to the code_verifier and compares the text with the
// code_challenge that /authorize kept.
std::string s256(const std::string& verifier) {
  auto d = crypto::sha256(verifier);
  return crypto::base64url_encode(crypto::ByteView(d.data(), d.size()));
}

// Serves query strings and form-encoded bodies alike, since the library puts both in req.params.
// For a repeated name, emplace keeps the first value met and ignores the rest.
std::map<std::string, std::string> params_of(const httplib::Request& req) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : req.params) out.emplace(k, v);
  return out;
}

// Takes no lock, so /token can call it while it holds mu_.
void deny(httplib::Response& res, const std::string& error) {
  res.status = 400;
  res.set_content(json({{"error", error}}).dump(), "application/json");
}

// "http://127.0.0.1:PORT/path?query" into host, port and path+query.
bool split_url(const std::string& url, std::string& host, int& port, std::string& rest) {
  const std::string prefix = "http://";
  if (url.rfind(prefix, 0) != 0) return false;
  auto slash = url.find('/', prefix.size());
  // With port 8080 in the form above, the slash is at 21 and the authority is the 21 - 7 = 14
  // characters after the prefix.
  std::string authority = url.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
  rest = slash == std::string::npos ? "/" : url.substr(slash);
  auto colon = authority.rfind(':');
  // The port must be written out: a URL that relies on the default one is refused.
  if (colon == std::string::npos) return false;
  host = authority.substr(0, colon);
  port = std::stoi(authority.substr(colon + 1));
  return true;
}

// The server library listens with a backlog of 5: fifty clients connecting at once would see
// dropped handshakes and one-second retries that no real server shows. Listening again on the
// same socket widens the queue.
void widen_backlog(int port) {
  // Finds the socket by trying descriptor numbers; getsockname fails on closed ones and on files,
  // which skips them. A listener numbered 4096 or higher keeps its old queue.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int accepting = 0;
    socklen_t alen = sizeof accepting;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != port)
      continue;
    // Accepted connections have the same local port as their listener, so the port alone does not
    // identify it; SO_ACCEPTCONN does.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &alen) == 0 && accepting) ::listen(fd, 1024);
  }
}

}  // namespace

// The initialisers read options_ because the parameter has been moved from, so options_ must be
// declared before the members that use it. The first server answers while the rest is still being
// built, so whatever its handlers touch, such as mu_ and the log, must be declared before mcp_.
FakeOAuth::FakeOAuth(Options options)
    : options_(std::move(options)),
      client_secret_(options_.client_secret.value_or("fake-client-secret-5c1e7a9b2d")),
      reject_refresh_(options_.reject_refresh),
      mcp_([this](httplib::Server& s) {
        // Clients keep their connections alive: enough workers that 50 at once never queue.
        s.new_task_queue = [] { return new httplib::ThreadPool(96); };
        // Its end waits for idle kept-alive connections: keep that wait short.
        s.set_keep_alive_timeout(1);
        // Head and body go out in separate writes: without this, delayed acknowledgements
        // would add tens of milliseconds to every answer, for any client.
        s.set_tcp_nodelay(true);
        // Until a token is issued or set, access_token_ is empty and every guarded request is
        // refused. The handlers capture this lambda and the next by value, because both are locals
        // of a setup function that has returned by the time requests arrive.
        auto authorized = [this](const httplib::Request& req) {
          if (!options_.protect) return true;
          std::lock_guard lk(mu_);
          return !access_token_.empty() && req.get_header_value("Authorization") == "Bearer " + access_token_;
        };
        // The header names the metadata route served below, which is where a client starts its
        // search for the authorization server.
        auto challenge = [this](httplib::Response& res) {
          res.status = 401;
          res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\", resource_metadata=\"" + mcp_.url() +
                                                 "/.well-known/oauth-protected-resource/mcp\", scope=\"mcp:read\"");
          res.set_content("{\"error\":\"invalid_token\"}", "application/json");
        };
        s.Post("/mcp", [this, authorized, challenge](const httplib::Request& req, httplib::Response& res) {
          // Recorded before the token check, so refused attempts show up in seen() too.
          record({"mcp", "POST", "/mcp", req.get_header_value("X-Api-Key"), req.get_header_value("Authorization"),
                  req.body, {}});
          if (!authorized(req)) return challenge(res);
          json m = json::parse(req.body, nullptr, false);
          // Notifications have no id and get a bare 202. A body that does not parse ends here as
          // well, since the discarded value is not an object.
          if (!m.is_object() || !m.contains("id")) {
            res.status = 202;
            return;
          }
          json result = json::object();
          // The offered protocol version is echoed back; a method other than these two gets an
          // empty result, not an error.
          if (m["method"] == "initialize")
            result = {{"protocolVersion", m["params"]["protocolVersion"]},
                      {"capabilities", {{"tools", json::object()}}},
                      {"serverInfo", {{"name", "protected"}, {"version", "1"}}}};
          else if (m["method"] == "tools/list")
            result = {{"tools", json::array({{{"name", "whoami"}, {"inputSchema", {{"type", "object"}}}}})}};
          res.set_header("Mcp-Session-Id", "session-1");
          res.set_content(json({{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}).dump(), "application/json");
        });
        s.Get("/mcp", [this, authorized, challenge](const httplib::Request& req, httplib::Response& res) {
          record({"mcp", "GET", "/mcp", req.get_header_value("X-Api-Key"), req.get_header_value("Authorization"), "",
                  {}});
          // The token check comes first: 401 without a valid token, 405 with one, as there is no
          // event stream to open.
          if (!authorized(req)) return challenge(res);
          res.status = 405;
        });
        // Neither recorded nor guarded, so seen() does not show that a session was ended.
        s.Delete("/mcp", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request& req, httplib::Response& res) {
          record({"mcp", "GET", req.path, req.get_header_value("X-Api-Key"), "", "", {}});
          std::string auth_url;
          {
            // The constructor body sets auth_url_ while this server is already running, hence the
            // lock around the copy.
            std::lock_guard lk(mu_);
            auth_url = auth_url_;
          }
          json doc = {{"resource", options_.resource.value_or(endpoint())},
                      {"authorization_servers", json::array({auth_url})},
                      {"scopes_supported", json::array({"mcp:read"})}};
          res.set_content(doc.dump(), "application/json");
        });
      }),
      auth_([this](httplib::Server& s) {
        s.new_task_queue = [] { return new httplib::ThreadPool(16); };
        s.set_keep_alive_timeout(1);
        s.set_tcp_nodelay(true);
        s.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request& req, httplib::Response& res) {
          record({"auth", "GET", req.path, req.get_header_value("X-Api-Key"), "", "", {}});
          // An overridden issuer changes only this field; the endpoints still point at this
          // server.
          json doc = {{"issuer", options_.issuer.value_or(auth_.url())},
                      {"authorization_endpoint", auth_.url("/authorize")},
                      {"token_endpoint", auth_.url("/token")},
                      {"code_challenge_methods_supported", json::array({"S256"})}};
          // Without registration the field is left out, although the /register route still
          // answers.
          if (options_.registration) doc["registration_endpoint"] = auth_.url("/register");
          res.set_content(doc.dump(), "application/json");
        });
        s.Post("/register", [this](const httplib::Request& req, httplib::Response& res) {
          record({"auth", "POST", "/register", req.get_header_value("X-Api-Key"), "", req.body, {}});
          // Each registration gets the same id, which /token later expects; the request body is
          // recorded but not checked.
          json answer = {{"client_id", "registered-client-1"}};
          if (options_.issue_client_secret) answer["client_secret"] = client_secret_;
          res.status = 201;
          res.set_content(answer.dump(), "application/json");
        });
        s.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
          auto p = params_of(req);
          // Copied into the log before the p[...] lookups below, which insert an empty entry for a
          // missing name; the log thus holds just what the client sent.
          record({"auth", "GET", "/authorize", req.get_header_value("X-Api-Key"), "", "", p});
          const std::string redirect = p["redirect_uri"];
          if (options_.refuse_authorization) {
            res.set_redirect(redirect + "?error=access_denied&state=" + p["state"], 302);
            return;
          }
          std::string code;
          {
            std::lock_guard lk(mu_);
            // The slash and plus test the client's encoding: a plus sent raw in the form body is
            // decoded as a space, the lookup in /token misses, and the answer is invalid_grant.
            code = "code-" + std::to_string(++serial_) + "/x+y";
            // Ties the code to challenge, redirect, client and resource in that order; /token
            // rebuilds the same text, so both places must change together. A parameter missing in
            // both requests is empty on both sides and matches.
            codes_[code] = p["code_challenge"] + "|" + redirect + "|" + p["client_id"] + "|" + p["resource"];
          }
          res.set_redirect(redirect + "?code=" + httplib::detail::encode_query_param(code) + "&state=" +
                               httplib::detail::encode_query_param(p["state"]),
                           302);
        });
        s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
          auto p = params_of(req);
          record({"auth", "POST", "/token", req.get_header_value("X-Api-Key"), req.get_header_value("Authorization"),
                  req.body, p});
          // The client authenticates with its secret when it has one, by its id otherwise; Basic
          // credentials hold the id and the secret form-encoded.
          const std::string basic =
              "Basic " + crypto::base64_encode(std::string("registered-client-1:") + text::form_urlencode(client_secret_));
          // A secret exists only if registration hands one out. Otherwise a client_id parameter is
          // enough to pass this check.
          const bool secret_client = options_.registration && options_.issue_client_secret;
          if (secret_client ? req.get_header_value("Authorization") != basic : !p.count("client_id"))
            return deny(res, "invalid_client");
          // Held to the end, so checking and replacing tokens is one step: of two refreshes with
          // the same token, the second gets invalid_grant. record() locks mu_ itself and therefore
          // has to run before this.
          std::lock_guard lk(mu_);
          long expires = 0;
          if (p["grant_type"] == "authorization_code") {
            auto it = codes_.find(p["code"]);
            if (it == codes_.end()) return deny(res, "invalid_grant");
            const std::string expected = it->second;
            // Erased before the comparison, so a code is spent by its first use even if the
            // verifier turns out wrong.
            codes_.erase(it);
            const std::string client = secret_client ? "registered-client-1" : p["client_id"];
            if (expected != s256(p["code_verifier"]) + "|" + p["redirect_uri"] + "|" +
                                (options_.registration ? std::string("registered-client-1") : client) + "|" +
                                p["resource"])
              return deny(res, "invalid_grant");
            expires = options_.exchange_expires_in;
          } else if (p["grant_type"] == "refresh_token") {
            // Leaves the tokens as they are, and the body is HTML, so a client cannot count on a
            // JSON error.
            if (options_.refresh_unavailable) {
              res.status = 503;
              res.set_content("<html>maintenance</html>", "text/html");
              return;
            }
            // Just the latest refresh token is stored; one that has been exchanged is refused from
            // then on.
            if (reject_refresh_ || p["refresh_token"] != refresh_token_) return deny(res, "invalid_grant");
            expires = options_.refresh_expires_in;
          } else {
            return deny(res, "unsupported_grant_type");
          }
          // Codes and tokens share this counter: if the code took number 1, its exchange yields
          // tokens numbered 2.
          ++serial_;
          access_token_ = "fake-access-token-" + std::to_string(serial_) + "-9f8e7d6c";
          refresh_token_ = "fake-refresh-token-" + std::to_string(serial_) + "-1a2b3c4d";
          // Applies to the code exchange alone. The replacement is stored, so the next refresh
          // must present it, and that refresh returns a numbered token again.
          if (p["grant_type"] == "authorization_code" && options_.exchange_refresh_token)
            refresh_token_ = *options_.exchange_refresh_token;
          json answer = {{"access_token", access_token_}, {"token_type", "Bearer"}, {"refresh_token", refresh_token_}};
          // A negative lifetime omits the field; 0 is sent and means already expired.
          if (expires >= 0) answer["expires_in"] = expires;
          res.set_content(answer.dump(), "application/json");
        });
      }) {
  {
    // The endpoint's server runs before the other one is made: it reads the address here.
    std::lock_guard lk(mu_);
    auth_url_ = auth_.url();
  }
  widen_backlog(mcp_.port());
  widen_backlog(auth_.port());
}

void FakeOAuth::record(Seen s) {
  std::lock_guard lk(mu_);
  seen_.push_back(std::move(s));
}

std::vector<FakeOAuth::Seen> FakeOAuth::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

// Filters a copy taken by seen(), which locks mu_, so the caller must not hold it.
std::vector<FakeOAuth::Seen> FakeOAuth::seen(const std::string& origin, const std::string& path) const {
  std::vector<Seen> out;
  for (auto& s : seen())
    if (s.origin == origin && s.path == path) out.push_back(s);
  return out;
}

// Counts attempts, refused ones included, because /token records a request before checking it.
std::size_t FakeOAuth::token_requests(const std::string& grant_type) const {
  std::size_t n = 0;
  for (const auto& s : seen("auth", "/token")) {
    auto it = s.params.find("grant_type");
    n += it != s.params.end() && it->second == grant_type;
  }
  return n;
}

std::string FakeOAuth::access_token() const {
  std::lock_guard lk(mu_);
  return access_token_;
}
std::string FakeOAuth::refresh_token() const {
  std::lock_guard lk(mu_);
  return refresh_token_;
}
// The refresh token stays, so a client that now gets a 401 can still refresh.
void FakeOAuth::invalidate_access_token() {
  std::lock_guard lk(mu_);
  access_token_ = "no-longer-valid";
}
// Replaces both tokens as a grant would: the earlier pair stops working at once.
void FakeOAuth::accept_token(const std::string& token, const std::string& refresh_token) {
  std::lock_guard lk(mu_);
  access_token_ = token;
  refresh_token_ = refresh_token;
}
// Affects later refresh grants; code exchanges and the current access token go on working.
void FakeOAuth::set_reject_refresh(bool yes) {
  std::lock_guard lk(mu_);
  reject_refresh_ = yes;
}

// Makes two requests, to the authorization URL and then to the redirect target. A failure on the
// way returns the page as filled so far.
FakeOAuth::Page FakeOAuth::browse(const std::string& auth_url) const {
  Page page;
  std::string host, rest;
  int port = 0;
  if (!split_url(auth_url, host, port, rest)) return page;
  httplib::Client to_auth(host, port);
  auto r = to_auth.Get(rest);
  if (!r || r->status != 302) return page;
  // Set before the second request, so a test can inspect a redirect that split_url() rejects or
  // where nobody answers.
  page.location = r->get_header_value("Location");
  if (!split_url(page.location, host, port, rest)) return page;
  httplib::Client to_app(host, port);
  to_app.set_read_timeout(10, 0);
  auto landed = to_app.Get(rest);
  if (!landed) return page;
  page.status = landed->status;
  page.body = landed->body;
  return page;
}

}  // namespace qm::test
