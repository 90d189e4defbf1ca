// Discovery, registration and the authorization URL against one loopback server playing the
// resource and its authorization server, through the fall-backs and refusals of each step.
#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "agent-core/mcp/oauth/flow.h"
#include "tests/support/deep_json.h"
#include "tests/support/http_server.h"

namespace qm::mcp::oauth {
namespace {

using nlohmann::json;

// Routes by path; each answer is (status, body, WWW-Authenticate or "").
struct Answer {
  // With all its defaults this is a plain 404, and the map's operator[] needs that default form.
  // Not being explicit, it also lets tests write an answer as {200, "{}"}.
  Answer(int s = 404, std::string b = "", std::string c = "") : status(s), body(std::move(b)), challenge(std::move(c)) {}
  int status;
  std::string body;
  std::string challenge;
};

// The server's threads read the routes and append to the paths while the test thread changes or
// copies them, so both are touched only under the mutex.
class Peer {
 public:
  Peer()
      : server_([this](httplib::Server& s) {
          auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu_);
            // Recorded before the lookup, so requests without a route are kept too. The key is
            // method, space, path, as in "GET /prm".
            paths_.push_back(req.method + " " + req.path);
            auto it = routes_.find(req.method + " " + req.path);
            if (it == routes_.end()) {
              res.status = 404;
              return;
            }
            res.status = it->second.status;
            // An empty challenge sends no header at all, which is how a test produces a 401
            // without WWW-Authenticate.
            if (!it->second.challenge.empty()) res.set_header("WWW-Authenticate", it->second.challenge);
            res.set_content(it->second.body, "application/json");
          };
          s.Get(".*", serve);
          s.Post(".*", serve);
        }) {}
  void route(const std::string& key, Answer a) {
    std::lock_guard lk(mu_);
    // Replaces an earlier answer for the same key, so a test can change one document between two
    // steps.
    routes_[key] = std::move(a);
  }
  std::vector<std::string> paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }
  std::string url(const std::string& p = "") const { return server_.url(p); }

 private:
  std::mutex mu_;
  std::map<std::string, Answer> routes_;
  std::vector<std::string> paths_;
  // Declared last, so it starts after the mutex and maps its handler uses and stops before they
  // are destroyed.
  test::HttpServer server_;
};

class Discovery : public ::testing::Test {
 protected:
  Peer peer;
  EndpointHeaders endpoint(const std::string& path = "/api/mcp/") { return EndpointHeaders{peer.url(path), {}}; }
  std::expected<OAuthDiscovery, std::string> discover(const std::string& path = "/api/mcp/") {
    return discover_oauth_metadata(endpoint(path), {});
  }
  // Serves the document at the well-known address for the endpoint's path: the prefix goes before
  // "/api/mcp", and the endpoint's trailing slash is dropped. A different resource_path makes the
  // document speak for another resource.
  void resource_document(json servers, json scopes = json::array(), std::string resource_path = "/api/mcp") {
    peer.route("GET /.well-known/oauth-protected-resource/api/mcp",
               {200, json({{"resource", peer.url(resource_path)}, {"authorization_servers", servers},
                           {"scopes_supported", scopes}}).dump()});
  }
  // A usable document by default. Members of extra replace those of the same name, so {"issuer":
  // ...} changes just the issuer and leaves the endpoints valid.
  json server_document(json extra = json::object()) {
    json d = {{"issuer", peer.url("/as")},
              {"authorization_endpoint", peer.url("/as/authorize")},
              {"token_endpoint", peer.url("/as/token")}};
    d.update(extra);
    return d;
  }
};

TEST_F(Discovery, WithoutAChallengeTheWellKnownAddressesAreTriedInTurn) {
  // Any answer other than a 401 carries no challenge to follow, so discovery goes on to the
  // well-known address.
  peer.route("GET /api/mcp/", {200, "{}"});
  resource_document(json::array({peer.url("/as/")}), json::array({"files:read"}));
  // The first document lacks its token endpoint; the OpenID one is used.
  json incomplete = server_document();
  incomplete.erase("token_endpoint");
  peer.route("GET /as/.well-known/oauth-authorization-server", {200, incomplete.dump()});
  peer.route("GET /as/.well-known/openid-configuration", {200, server_document({{"scopes_supported", json::array()}}).dump()});
  auto d = discover();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->resource_metadata_url, peer.url("/.well-known/oauth-protected-resource/api/mcp"));
  // The address is kept as listed, with its slash, although the issuer in the document is written
  // without one.
  EXPECT_EQ(d->authorization_server_url, peer.url("/as/"));
  EXPECT_EQ(d->token_endpoint, peer.url("/as/token"));
  EXPECT_EQ(d->scopes, std::vector<std::string>{"files:read"}) << "an empty server list leaves the resource's scopes";
  EXPECT_EQ(d->resource, peer.url("/api/mcp"));
  EXPECT_FALSE(d->registration_endpoint);
}

TEST_F(Discovery, EachFailureHasItsOwnText) {
  struct Case {
    std::string what;
    // Sets up routes on the one shared peer, and they stay for the cases after it. The order
    // therefore matters: "no server listed" relies on the 404 that the case before it gave the
    // endpoint.
    std::function<void()> arrange;
    std::string error;
  };
  const std::string none = "Could not fetch Authorization Server Metadata from " + peer.url("/as/");
  const Case cases[] = {
      {"401 without a challenge", [&] { peer.route("GET /api/mcp/", {401, "", ""}); }, "Missing WWW-Authenticate header"},
      {"401 naming only an error", [&] { peer.route("GET /api/mcp/", {401, "", R"(Bearer error="invalid_token")"}); },
       "401 response missing resource_metadata in WWW-Authenticate"},
      {"unreadable resource document",
       [&] {
         peer.route("GET /api/mcp/", {404, ""});
         peer.route("GET /.well-known/oauth-protected-resource/api/mcp", {200, "<html>"});
       },
       "Invalid Protected Resource Metadata JSON"},
      {"no server listed", [&] { resource_document(json::array()); }, "No authorization_servers in resource metadata"},
      {"no usable server document",
       [&] {
         // Both addresses have to fail for this error: one answers 500, the other 200 with an
         // array where an object is needed.
         resource_document(json::array({peer.url("/as/")}));
         peer.route("GET /as/.well-known/oauth-authorization-server", {500, ""});
         peer.route("GET /as/.well-known/openid-configuration", {200, "[]"});
       },
       none},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto d = discover();
    // Asserted, since error() may only be read when there is no value. The first wrong case
    // therefore ends the test.
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error(), c.error) << c.what;
  }
}

TEST_F(Discovery, DocumentsThatSpeakForAnotherPartyOrUsePlainHttpAreRefused) {
  // The challenge names "/prm", so that document is read instead of the one at the well-known
  // address. Each later step repairs the part refused before it, so that discovery gets as far as
  // the next check.
  peer.route("GET /api/mcp/", {401, "", "Bearer resource_metadata=\"" + peer.url("/prm") + "\""});
  peer.route("GET /prm", {200, json({{"resource", "https://other.example/mcp"},
                                     {"authorization_servers", json::array({peer.url("/as")})}}).dump()});
  auto d = discover();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Protected Resource Metadata is for another resource (https://other.example/mcp), not " +
                           peer.url("/api/mcp"));

  // Scheme and host letter case and a trailing slash still name the same resource.
  std::string upper = peer.url("/api/mcp/");
  // Only the scheme's four letters change, "http" to "HTTP"; the trailing slash comes from the
  // path.
  upper.replace(0, 4, "HTTP");
  // The error now concerns the authorization server, which shows the resource was accepted. Plain
  // http is refused for as.example but accepted for the peer itself, which is on loopback.
  peer.route("GET /prm", {200, json({{"resource", upper}, {"authorization_servers", json::array({"http://as.example/"})}}).dump()});
  d = discover();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Refused authorization server: plain http")) << d.error();

  peer.route("GET /prm", {200, json({{"resource", upper}, {"authorization_servers", json::array({peer.url("/as")})}}).dump()});
  peer.route("GET /as/.well-known/oauth-authorization-server",
             {200, server_document({{"issuer", "https://evil.example"}}).dump()});
  d = discover();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Authorization Server Metadata from " + peer.url("/as") +
                           " names another issuer (https://evil.example)");

  // The issuer is right again here, so the check reaches the endpoints inside the document.
  peer.route("GET /as/.well-known/oauth-authorization-server",
             {200, server_document({{"token_endpoint", "http://tokens.example/token"}}).dump()});
  d = discover();
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Refused authorization server endpoint")) << d.error();
}

TEST_F(Discovery, RegistrationFailuresQuoteTheTrimmedBodyStart) {
  OAuthDiscovery d;
  d.registration_endpoint = peer.url("/register");
  // The body is trimmed first and cut to 500 characters afterwards. Cutting first would spend two
  // of them on the leading spaces and leave 498 letters.
  peer.route("POST /register", {400, "  " + std::string(2000, 'e') + "\n"});
  auto c = register_client(d, "http://127.0.0.1:5/callback", {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Registration failed (400 Bad Request): " + std::string(500, 'e'));
  // A success status is not enough: without a client_id the answer cannot be used.
  peer.route("POST /register", {201, R"({"client_secret":"s"})"});
  EXPECT_EQ(register_client(d, "http://127.0.0.1:5/callback", {}).error(), "Invalid registration response JSON");
  // A null secret counts as none, which makes this a public client and not a failure.
  peer.route("POST /register", {201, R"({"client_id":"c1","client_secret":null})"});
  auto ok = register_client(d, "http://127.0.0.1:5/callback", {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->client_id, "c1");
  EXPECT_FALSE(ok->client_secret);
  // Without a registration endpoint nothing can be registered, and the fixed client id is used
  // instead.
  d.registration_endpoint.reset();
  EXPECT_EQ(register_client(d, "x", {})->client_id, "quillmere-desktop");
}

// Each document of the sign-in steps nested 200,000 deep (in a member no step reads) is refused
// as unreadable, with the text of that step.
TEST_F(Discovery, DocumentsNestedTooDeeplyAreRefusedAtEachStep) {
  const std::string deep = test::nested_arrays(test::kHostileDepth);
  peer.route("GET /api/mcp/", {404, ""});
  // Apart from the deep member the document is complete and names the right resource and a server,
  // so the nesting alone can be the reason for the refusal.
  peer.route("GET /.well-known/oauth-protected-resource/api/mcp",
             {200, R"({"resource":")" + peer.url("/api/mcp") + R"(","authorization_servers":[")" + peer.url("/as/") +
                       R"("],"x":)" + deep + "}"});
  auto d = discover();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Invalid Protected Resource Metadata JSON");

  // Puts a readable resource document back, so that discovery reaches the server's metadata.
  resource_document(json::array({peer.url("/as/")}));
  std::string server_doc = server_document().dump();
  // Inserted just before the closing brace: {"a":1} becomes {"a":1,"x":[...]}.
  server_doc.insert(server_doc.size() - 1, ",\"x\":" + deep);
  peer.route("GET /as/.well-known/oauth-authorization-server", {200, server_doc});
  // The second address gets the same text, as otherwise discovery would fall back to it and
  // succeed.
  peer.route("GET /as/.well-known/openid-configuration", {200, server_doc});
  d = discover();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Could not fetch Authorization Server Metadata from " + peer.url("/as/"));

  OAuthDiscovery reg;
  reg.registration_endpoint = peer.url("/register");
  peer.route("POST /register", {201, R"({"client_id":"c1","extra":)" + deep + "}"});
  auto c = register_client(reg, "http://127.0.0.1:5/callback", {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Invalid registration response JSON");
}

TEST(AuthorizationUrl, AppendsItsPairsAfterAnExistingQuery) {
  OAuthDiscovery d;
  // The address already has a query, so the new pairs have to be joined with '&' and not with a
  // second '?'.
  d.authorization_endpoint = "https://as.example/authorize?tenant=t1";
  d.token_endpoint = "https://as.example/token";
  d.resource = "https://mcp.example/api";
  auto p = build_oauth_client(d, "http://127.0.0.1:5/callback", "quillmere-desktop");
  ASSERT_TRUE(p);
  // State and challenge differ on each run, so the URL is checked in parts: the fixed head, the
  // fixed tail, and the challenge recomputed from the verifier.
  const std::string want_head = "https://as.example/authorize?tenant=t1&response_type=code&client_id=quillmere-desktop&state=";
  EXPECT_TRUE(p->auth_url.starts_with(want_head)) << p->auth_url;
  EXPECT_EQ(p->auth_url.find("scope="), std::string::npos) << "no scopes, no scope pair";
  EXPECT_TRUE(p->auth_url.ends_with("&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback"
                                    "&resource=https%3A%2F%2Fmcp.example%2Fapi"))
      << p->auth_url;
  EXPECT_NE(p->auth_url.find("&code_challenge=" + pkce_challenge(p->pkce_verifier) + "&"), std::string::npos);

  d.token_endpoint = "no url";
  EXPECT_EQ(build_oauth_client(d, "http://127.0.0.1:5/callback", "c").error(), "Invalid token endpoint");
  // The token endpoint is still invalid at this point, so the error also shows that the
  // authorization endpoint is checked first.
  d.authorization_endpoint = "::";
  EXPECT_EQ(build_oauth_client(d, "http://127.0.0.1:5/callback", "c").error(), "Invalid authorization endpoint");
}

}  // namespace
}  // namespace qm::mcp::oauth
