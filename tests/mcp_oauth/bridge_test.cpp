// The credential commands through the real program, against a protected MCP server and its
// authorization server on two loopback origins (tests/support/fake_oauth.h). The test plays
// the browser: it opens the authorization URL and follows its redirect to the program's
// loopback listener.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/fake_oauth.h"

namespace qm::library_test {
namespace {

using test::FakeOAuth;

// add_server sends this as the X-Api-Key header of each server it creates. The probe test follows
// it: it has to reach the MCP endpoint, stay away from the authorization server, and never show up
// in clear in the database or the log.
const std::string kApiKey = "custom-header-secret-7731aa";

// The pairs of a URL's query, in order, decoded.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = url.find('?');
  if (q == std::string::npos) return out;
  std::string rest = url.substr(q + 1);
  auto decode = [](const std::string& s) {
    std::string o;
    // Form decoding: '+' is a space and "%2F" is '/', the byte of hex 2F. After an escape the
    // index skips its two digits. A '%' without two characters behind it is kept as it stands.
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') o.push_back(' ');
      else if (s[i] == '%' && i + 2 < s.size()) {
        o.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else o.push_back(s[i]);
    }
    return o;
  };
  std::size_t start = 0;
  // The bound is <= so that an empty query, or one ending in '&', still gives its last empty piece
  // as the pair ("", ""). The break below ends the loop after the piece that has no '&' behind it.
  while (start <= rest.size()) {
    auto amp = rest.find('&', start);
    std::string piece = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = piece.find('=');
    // Only the first '=' separates, so "a=b=c" gives the value "b=c".
    out.emplace_back(decode(piece.substr(0, eq)), eq == std::string::npos ? "" : decode(piece.substr(eq + 1)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// The first pair of that name wins. An absent name and an empty value both give "", so a check
// that a parameter exists has to go through query_pairs.
std::string param(const std::string& url, const std::string& name) {
  for (auto& [k, v] : query_pairs(url))
    if (k == name) return v;
  return "";
}

// Tries a real connection to the port on the loopback address. On an open port the listener
// therefore sees a connection that closes without sending a request.
bool port_refuses(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

// The port of "http://127.0.0.1:{port}/callback"; -1 for any other form.
int port_of(const std::string& redirect_uri) {
  const std::string head = "http://127.0.0.1:", tail = "/callback";
  if (!redirect_uri.starts_with(head) || !redirect_uri.ends_with(tail)) return -1;
  const std::string digits = redirect_uri.substr(head.size(), redirect_uri.size() - head.size() - tail.size());
  // Checked before std::stoi, which would read "80abc" as 80 and throw on an empty text.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

// Each test gets its own fixture and so its own Bridge. The FakeOAuth servers are locals of the
// test body, so they end before the Bridge does.
class McpOAuth : public ::testing::Test {
 protected:
  Bridge b;

  // Returns the new server's id, which the other commands take. The name "Protected" comes back
  // word for word in the error and log texts the tests compare.
  std::string add_server(const FakeOAuth& fake, const std::string& auth_type = "oauth") {
    return b.ok("create_mcp_server", {{"name", "Protected"},
                                      {"endpoint", fake.endpoint()},
                                      {"config", {{"transport", "http"},
                                                  {"auth_type", auth_type},
                                                  {"headers", {{"X-Api-Key", kApiKey}}}}}})["id"];
  }
  // The order matters: browse follows the redirect that hands the code to the program's listener,
  // and complete_mcp_oauth then uses what was delivered there.
  json sign_in(const FakeOAuth& fake, const std::string& id) {
    json started = b.ok("start_mcp_oauth", {{"serverId", id}});
    auto page = fake.browse(started["auth_url"]);
    EXPECT_EQ(page.status, 200) << page.location;
    return b.ok("complete_mcp_oauth", {{"serverId", id}});
  }
  // Every stored credential text and the log, to look for a secret in clear.
  std::string stored_and_logged() {
    // Covers the rows of all servers, not just the one under test. Null columns count as empty,
    // and the newlines keep two neighbouring texts from joining into a false match.
    std::string all = b.log_output();
    for (const auto& r : b.db().query("SELECT auth_token, config FROM tools"))
      all += r.get<std::optional<std::string>>(0).value_or("") + "\n" + r.get<std::optional<std::string>>(1).value_or("") + "\n";
    return all;
  }
};

TEST_F(McpOAuth, ProbeReportsEachOutcomeWithItsSevenKeys) {
  FakeOAuth fake;
  const std::string id = add_server(fake);
  // Probed before any sign-in, so the addresses can only come from what the server and its
  // authorization server publish.
  json needs = b.ok("probe_mcp_endpoint", {{"serverId", id}});
  json want = {{"status", "needs_oauth"},
               {"error", nullptr},
               {"authorization_server_url", fake.auth_origin()},
               {"authorization_endpoint", fake.auth_origin() + "/authorize"},
               {"token_endpoint", fake.auth_origin() + "/token"},
               {"registration_endpoint", fake.auth_origin() + "/register"},
               {"scopes_supported", json::array({"mcp:read"})}};
  // Comparing the dumped texts fixes the order of the keys as well as their values.
  EXPECT_EQ(needs.dump(), want.dump());

  FakeOAuth::Options open;
  open.protect = false;
  FakeOAuth open_server(open);
  const std::string open_id = add_server(open_server, "none");
  EXPECT_EQ(b.ok("probe_mcp_endpoint", {{"serverId", open_id}}).dump(),
            R"({"status":"ok","error":null,"authorization_server_url":null,"authorization_endpoint":null,)"
            R"("token_endpoint":null,"registration_endpoint":null,"scopes_supported":null})");

  // A stdio server has no endpoint to probe. The command still succeeds, and the refusal is
  // carried in the result's status and error.
  const std::string stdio_id =
      b.ok("create_mcp_server", {{"name", "Local"}, {"config", {{"transport", "stdio"}, {"command", "true"}}}})["id"];
  json err = b.ok("probe_mcp_endpoint", {{"serverId", stdio_id}});
  EXPECT_EQ(err["status"], "error");
  EXPECT_EQ(err["error"], "Probe only applies to HTTP transport");
  EXPECT_EQ(err.size(), 7u);

  // The server's own header reached its endpoint, and never the authorization server.
  bool endpoint_saw_key = false;
  // Looks only at the first, protected server's requests. The flag is needed because the check on
  // the authorization server alone would also pass if the header were never sent at all.
  for (const auto& s : fake.seen()) {
    if (s.origin == "auth") {
      EXPECT_TRUE(s.api_key.empty()) << s.path;
    }
    if (s.origin == "mcp" && s.api_key == kApiKey) endpoint_saw_key = true;
  }
  EXPECT_TRUE(endpoint_saw_key);
  EXPECT_EQ(stored_and_logged().find(kApiKey), std::string::npos);
}

TEST_F(McpOAuth, TheWholeSignInStoresAnEncryptedGrantThatConnects) {
  FakeOAuth fake;
  const std::string id = add_server(fake);
  json started = b.ok("start_mcp_oauth", {{"serverId", id}});
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started.begin().key(), "auth_url");
  // The port is only known at run time, so this value is what the registration, the authorization
  // URL and the token request are compared with.
  const std::string redirect = started["redirect_uri"];
  EXPECT_GT(port_of(redirect), 0) << redirect;

  // Read before the browser step: registration already happens while the flow starts, since the
  // authorization URL needs the client id it returns.
  auto reg = fake.seen("auth", "/register");
  ASSERT_EQ(reg.size(), 1u);
  // Compared as text, so the order of the members counts too. The client registers with the method
  // "none", yet the exchange further down uses the secret the fake issued.
  EXPECT_EQ(reg[0].body, R"({"redirect_uris":[")" + redirect +
                             R"("],"client_name":"Quillmere Desktop","token_endpoint_auth_method":"none",)"
                             R"("grant_types":["authorization_code","refresh_token"],"response_types":["code"]})");

  const std::string auth_url = started["auth_url"];
  EXPECT_TRUE(auth_url.starts_with(fake.auth_origin() + "/authorize?")) << auth_url;
  // Only the names and their order are compared here; the values that can be predicted follow one
  // by one.
  std::vector<std::string> names;
  for (auto& [k, v] : query_pairs(auth_url)) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                             "code_challenge_method", "redirect_uri", "scope", "resource"}));
  EXPECT_EQ(param(auth_url, "client_id"), "registered-client-1");
  EXPECT_EQ(param(auth_url, "redirect_uri"), redirect);
  EXPECT_EQ(param(auth_url, "scope"), "mcp:read");
  EXPECT_EQ(param(auth_url, "resource"), fake.endpoint());
  EXPECT_EQ(param(auth_url, "state").size(), 22u);

  auto page = fake.browse(auth_url);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.size(), 170u);
  EXPECT_NE(page.body.find("Authorization complete. You can close this window."), std::string::npos);

  json row = b.ok("complete_mcp_oauth", {{"serverId", id}});
  EXPECT_EQ(row["id"], id);
  // The row given back to the caller leaves out the credential column.
  EXPECT_FALSE(row.contains("auth_token"));
  // The config is a JSON document held as a string inside the row, so it needs a parse of its own.
  json config = json::parse(row["config"].get<std::string>());
  EXPECT_EQ(config["auth_type"], "oauth");
  EXPECT_EQ(config["oauth_metadata"]["client_id"], "registered-client-1");
  EXPECT_EQ(config["oauth_metadata"]["token_endpoint"], fake.auth_origin() + "/token");
  EXPECT_EQ(config["oauth_metadata"]["is_authorized"], true);

  json status = b.ok("check_mcp_oauth_status", {{"serverId", id}});
  EXPECT_EQ(status["is_authorized"], true);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The expiry is an absolute time in seconds. The margin of 120 allows for the time that passed
  // between the exchange and this reading of the clock.
  EXPECT_NEAR(status["token_expires_at"].get<double>(), static_cast<double>(now + 3600), 120.0);

  // The exchange carried the code as delivered, a verifier of the challenge, the redirect URI,
  // the resource and the client's secret (the fake answered only because all of them fit).
  auto tokens = fake.seen("auth", "/token");
  // An assertion, because the lines below index the first element. One request means the exchange
  // was neither repeated nor followed by a refresh.
  ASSERT_EQ(tokens.size(), 1u);
  auto& form = tokens[0].params;
  EXPECT_EQ(form["grant_type"], "authorization_code");
  // The code holds '/' and '+', characters that a missing or doubled decoding would change: a '+'
  // sent on unescaped would arrive as a space.
  EXPECT_TRUE(form["code"].ends_with("/x+y")) << form["code"];
  // The S256 rule of PKCE: the challenge is the unpadded base64url form of the verifier's SHA-256
  // digest. Here it is recomputed from the verifier in the token request and compared with the
  // challenge in the authorization URL.
  auto digest = crypto::sha256(form["code_verifier"]);
  EXPECT_EQ(crypto::base64url_encode(crypto::ByteView(digest.data(), digest.size())), param(auth_url, "code_challenge"));
  EXPECT_EQ(form["redirect_uri"], redirect);
  EXPECT_EQ(form["resource"], fake.endpoint());
  EXPECT_TRUE(tokens[0].authorization.starts_with("Basic "));
  // The client is identified by the Basic header, so its id is not repeated in the body.
  EXPECT_FALSE(form.count("client_id"));

  json tools = b.ok("list_mcp_server_tools", {{"id", id}});
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "whoami");
  // The last request to the MCP endpoint belongs to the tool listing just made, which shows the
  // stored grant can be read back and used.
  EXPECT_EQ(fake.seen("mcp", "/mcp").back().authorization, "Bearer " + fake.access_token());

  // Taken after the listing, so the log also covers the connection that used the token.
  const std::string everything = stored_and_logged();
  for (const std::string& secret : {fake.access_token(), fake.refresh_token(), fake.client_secret(),
                                    form["code_verifier"], param(auth_url, "state"), form["code"]})
    EXPECT_EQ(everything.find(secret), std::string::npos) << "found in clear: " << secret;
}

TEST_F(McpOAuth, ConcurrentUsesOfAnExpiringGrantMakeOneRefresh) {
  FakeOAuth::Options o;
  // Short enough that the program treats the grant as expiring on its first use and refreshes
  // before it connects.
  o.exchange_expires_in = 30;
  FakeOAuth fake(o);
  const std::string id = add_server(fake);
  sign_in(fake, id);
  // Kept before the calls, so the check below compares with the token from the sign-in whatever
  // the refresh hands out.
  const std::string first_refresh = fake.refresh_token();
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 5; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return b.call("list_mcp_server_tools", {{"id", id}}); }));
  // Each get() waits for its call, so the request counts below are final. It also keeps b and id,
  // which the threads use by reference, alive long enough.
  for (auto& c : calls) {
    Answer a = c.get();
    EXPECT_EQ(a.status, 200) << a.value.dump();
  }
  EXPECT_EQ(fake.token_requests("refresh_token"), 1u);
  auto refreshes = fake.seen("auth", "/token");
  // The exchange of the sign-in comes first and the single refresh second, hence the index 1
  // below.
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[1].params["refresh_token"], first_refresh);
  EXPECT_TRUE(refreshes[1].authorization.starts_with("Basic ")) << "the refresh authenticates with the secret";
  EXPECT_EQ(stored_and_logged().find(fake.refresh_token()), std::string::npos);
}

TEST_F(McpOAuth, ARejectedRefreshClearsTheGrantAndAsksForSignIn) {
  FakeOAuth::Options o;
  o.exchange_expires_in = 30;
  // The expiring grant leads to an early refresh, which the fake answers with invalid_grant.
  // Unlike an unavailable server, that answer ends the grant.
  o.reject_refresh = true;
  FakeOAuth fake(o);
  const std::string id = add_server(fake);
  sign_in(fake, id);
  EXPECT_EQ(b.error("list_mcp_server_tools", {{"id", id}}),
            "MCP server 'Protected' needs sign-in, authentication required: refresh token rejected (invalid_grant)");
  EXPECT_EQ(b.ok("check_mcp_oauth_status", {{"serverId", id}}).dump(), R"({"is_authorized":false,"token_expires_at":null})");
  // Looks at the column itself: the credential is gone from the database, not merely reported as
  // unauthorized.
  EXPECT_FALSE(b.db().query_scalar<std::optional<std::string>>("SELECT auth_token FROM tools WHERE id = ?", id));
}

TEST_F(McpOAuth, ARejectedStoredTokenIsRefreshedOnceAndTriedAgain) {
  FakeOAuth fake;
  const std::string id = add_server(fake);
  sign_in(fake, id);
  // By its expiry the token is still good, so no early refresh takes place. Only the server's
  // refusal during the connection brings the refresh about.
  fake.invalidate_access_token();
  json tools = b.ok("list_mcp_server_tools", {{"id", id}});
  EXPECT_EQ(tools.size(), 1u);
  EXPECT_EQ(fake.token_requests("refresh_token"), 1u);
  // With the refresh also refused, the sign-in error comes back after one attempt.
  b.ok("disconnect_mcp_server", {{"id", id}});
  // Needed a second time, since the refresh above obtained a token the fake accepts. The
  // disconnect before it makes the next listing connect afresh.
  fake.invalidate_access_token();
  fake.set_reject_refresh(true);
  std::string err = b.error("list_mcp_server_tools", {{"id", id}});
  EXPECT_EQ(err, "MCP server 'Protected' needs sign-in, authentication required: refresh token rejected (invalid_grant)");
  // The count runs over the whole test: one successful refresh from the first half and one refused
  // here.
  EXPECT_EQ(fake.token_requests("refresh_token"), 2u);
}

TEST_F(McpOAuth, AFailedEarlyRefreshConnectsWithTheOldTokenAndIsNotRepeated) {
  FakeOAuth::Options o;
  o.exchange_expires_in = 30;
  // The refresh fails with a 503, which says nothing about the grant. The old token has not
  // expired yet, so the listing can still succeed with it.
  o.refresh_unavailable = true;
  FakeOAuth fake(o);
  const std::string id = add_server(fake);
  sign_in(fake, id);
  EXPECT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 1u);
  EXPECT_TRUE(b.wait_for_log(
      "⚠️ Proactive OAuth refresh for 'Protected' failed: 503 Service Unavailable: <html>maintenance</html>"));
  EXPECT_EQ(fake.token_requests("refresh_token"), 1u);
  // Rejected after an early refresh was tried: the server's refusal comes back, no second try.
  b.ok("disconnect_mcp_server", {{"id", id}});
  fake.invalidate_access_token();
  std::string err = b.error("list_mcp_server_tools", {{"id", id}});
  // The server's 401 is passed on instead of a request to sign in, because no refresh token was
  // rejected.
  EXPECT_EQ(err.find("needs sign-in"), std::string::npos) << err;
  EXPECT_NE(err.find("401"), std::string::npos) << err;
  EXPECT_EQ(fake.token_requests("refresh_token"), 2u) << "one early attempt per use, none after the refusal";
}

TEST_F(McpOAuth, AWrongStateOrARefusalSendsNoTokenRequest) {
  {
    FakeOAuth fake;
    const std::string id = add_server(fake);
    json started = b.ok("start_mcp_oauth", {{"serverId", id}});
    // Goes straight to the listener, past the authorization server, with a state the flow did not
    // issue.
    httplib::Client app("127.0.0.1", port_of(started["redirect_uri"]));
    auto r = app.Get("/callback?code=forged&state=not-the-state");
    ASSERT_TRUE(r);
    // The listener does not judge the state and answers as usual. The mismatch comes out when the
    // flow is completed.
    EXPECT_EQ(r->status, 200);
    std::string err = b.error("complete_mcp_oauth", {{"serverId", id}});
    EXPECT_NE(err.find("state"), std::string::npos) << err;
    EXPECT_TRUE(fake.seen("auth", "/token").empty());
    // The failed completion used up the flow, so a second try with the right state is not possible
    // without a new start.
    EXPECT_EQ(b.error("complete_mcp_oauth", {{"serverId", id}}), "No pending OAuth for this server");
  }
  {
    FakeOAuth::Options o;
    o.refuse_authorization = true;
    FakeOAuth fake(o);
    const std::string id = add_server(fake);
    json started = b.ok("start_mcp_oauth", {{"serverId", id}});
    // The redirect carries an error instead of a code, and the page shown in the browser has to
    // say so.
    auto page = fake.browse(started["auth_url"]);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("refused (access_denied)"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("Authorization complete"), std::string::npos);
    EXPECT_EQ(b.error("complete_mcp_oauth", {{"serverId", id}}),
              "The authorization server refused the sign-in (access_denied)");
    EXPECT_TRUE(fake.seen("auth", "/token").empty());
    EXPECT_EQ(b.ok("check_mcp_oauth_status", {{"serverId", id}})["is_authorized"], false);
  }
}

TEST_F(McpOAuth, ASecondStartClosesTheFirstFlowsPort) {
  FakeOAuth fake;
  const std::string id = add_server(fake);
  json first = b.ok("start_mcp_oauth", {{"serverId", id}});
  const int first_port = port_of(first["redirect_uri"]);
  // Shows that the port was open to begin with; without this the wait below could pass for a port
  // that never listened.
  ASSERT_FALSE(port_refuses(first_port));
  json second = b.ok("start_mcp_oauth", {{"serverId", id}});
  // The old listener may close a little after the command returns, so the port is polled for up to
  // ten seconds.
  EXPECT_TRUE(test::wait_until([&] { return port_refuses(first_port); }, 10s, 20ms));
  EXPECT_EQ(fake.browse(second["auth_url"]).status, 200);
  EXPECT_EQ(b.ok("complete_mcp_oauth", {{"serverId", id}})["id"], id);
  EXPECT_TRUE(test::wait_until([&] { return port_refuses(port_of(second["redirect_uri"])); }, 10s, 20ms))
      << "the listener ends with its completed flow";
}

TEST_F(McpOAuth, MetadataOfAnotherIssuerOrResourceStartsNoFlow) {
  FakeOAuth::Options other_issuer;
  other_issuer.issuer = "http://127.0.0.1:9/elsewhere";
  FakeOAuth fake(other_issuer);
  const std::string id = add_server(fake);
  std::string err = b.error("start_mcp_oauth", {{"serverId", id}});
  EXPECT_NE(err.find("names another issuer"), std::string::npos) << err;
  // The issuer is checked before registration, so a server with the wrong metadata never learns of
  // the client.
  EXPECT_TRUE(fake.seen("auth", "/register").empty());
  EXPECT_EQ(b.error("complete_mcp_oauth", {{"serverId", id}}), "No pending OAuth for this server");

  FakeOAuth::Options other_resource;
  other_resource.resource = "https://another.example/mcp";
  FakeOAuth fake2(other_resource);
  const std::string id2 = add_server(fake2);
  // Here the authorization server's metadata is left alone and the protected resource's document
  // names the wrong resource.
  err = b.error("start_mcp_oauth", {{"serverId", id2}});
  EXPECT_NE(err.find("another resource"), std::string::npos) << err;
}

TEST_F(McpOAuth, ABearerTokenSetByTheUserIsSentAndReplacesAGrant) {
  FakeOAuth fake;
  const std::string id = add_server(fake, "none");
  const std::string token = "user-typed-bearer-token-88f1";
  // Tells the fake to accept a token it did not issue, as the one typed in by the user.
  fake.accept_token(token);
  EXPECT_TRUE(b.ok("set_mcp_bearer_token", {{"serverId", id}, {"token", token}}).is_null());
  EXPECT_EQ(b.ok("list_mcp_server_tools", {{"id", id}}).size(), 1u);
  EXPECT_EQ(fake.seen("mcp", "/mcp").back().authorization, "Bearer " + token);
  EXPECT_EQ(stored_and_logged().find(token), std::string::npos);

  FakeOAuth oauth_fake;
  const std::string oid = add_server(oauth_fake);
  sign_in(oauth_fake, oid);
  EXPECT_EQ(b.ok("check_mcp_oauth_status", {{"serverId", oid}})["is_authorized"], true);
  b.ok("set_mcp_bearer_token", {{"serverId", oid}, {"token", token}});
  EXPECT_EQ(b.ok("check_mcp_oauth_status", {{"serverId", oid}}).dump(),
            R"({"is_authorized":false,"token_expires_at":null})");
  json config = json::parse(b.ok("get_mcp_server", {{"id", oid}})["config"].get<std::string>());
  // Setting the token also switches the server's type, so the former OAuth grant no longer counts
  // as authorized.
  EXPECT_EQ(config["auth_type"], "bearer");
  // Unknown ids change nothing and are no error.
  EXPECT_TRUE(b.ok("set_mcp_bearer_token", {{"serverId", "no-such-id"}, {"token", token}}).is_null());
}

TEST_F(McpOAuth, RevokingForgetsTheGrant) {
  FakeOAuth fake;
  const std::string id = add_server(fake);
  sign_in(fake, id);
  EXPECT_TRUE(b.ok("revoke_mcp_oauth", {{"serverId", id}}).is_null());
  EXPECT_EQ(b.ok("check_mcp_oauth_status", {{"serverId", id}}).dump(),
            R"({"is_authorized":false,"token_expires_at":null})");
  json config = json::parse(b.ok("get_mcp_server", {{"id", id}})["config"].get<std::string>());
  // The registration outlives the grant: only the credential is dropped, and the client id remains
  // in the config.
  EXPECT_EQ(config["oauth_metadata"]["client_id"], "registered-client-1");
  // Unlike set_mcp_bearer_token, revoking reports an unknown id as an error.
  EXPECT_EQ(b.error("revoke_mcp_oauth", {{"serverId", "no-such-id"}}), "Tool not found: no-such-id");
}

}  // namespace
}  // namespace qm::library_test
