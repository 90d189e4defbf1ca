// A server's stored grant over a real database: the token store's writes (token and
// configuration in one transaction) and the refresh against a small token endpoint, through
// the cases where a refresh must not be sent, must remember what it found, or must leave a
// newer grant alone.
#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>

#include "src/db/catalog/tools.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/db.h"
#include "src/mcp/manager.h"
#include "src/mcp/oauth_grant.h"
#include "src/mcp/token_store.h"
#include "src/services/master_key.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_folder.h"

namespace qm::mcp {
namespace {

using nlohmann::json;

// A token endpoint that answers what the test sets, records each form, and publishes its
// metadata with itself as issuer.
class TokenEndpoint {
 public:
  TokenEndpoint()
      : server_([this](httplib::Server& s) {
          s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
            // The hook is copied under the lock but called after the lock is released, so it may
            // use answer() or forms() itself without deadlocking on mu_. It also runs before the
            // handler returns, and so before the client sees the answer. That lets a test change
            // the database while a refresh is still in flight.
            std::function<void()> before;
            {
              std::lock_guard lk(mu_);
              forms_.push_back(req.body);
              res.status = status_;
              res.set_content(body_, "application/json");
              before = before_answer_;
            }
            if (before) before();
          });
          s.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lk(mu_);
            ++metadata_reads_;
            // The addresses are built when a request arrives, because server_ is still being
            // constructed while this lambda is handed to it.
            res.set_content(json({{"issuer", server_.url()},
                                  {"authorization_endpoint", server_.url("/authorize")},
                                  {"token_endpoint", server_.url("/token")}})
                                .dump(),
                            "application/json");
          });
        }) {}
  // Status, body and hook are replaced together, so a request sees one whole setting. Leaving out
  // the hook removes the previous one.
  void answer(int status, std::string body, std::function<void()> before = nullptr) {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
    before_answer_ = std::move(before);
  }
  std::vector<std::string> forms() {
    std::lock_guard lk(mu_);
    return forms_;
  }
  int metadata_reads() {
    std::lock_guard lk(mu_);
    return metadata_reads_;
  }
  std::string url(const std::string& path = "") const { return server_.url(path); }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::function<void()> before_answer_;
  std::vector<std::string> forms_;
  int metadata_reads_ = 0;
  // Declared last on purpose: the handlers use the members above, so those must be constructed
  // before the server and destroyed after it.
  test::HttpServer server_;
};

class StoredGrant : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    // Runs after the setenv above, so the key initialisation already sees the variable.
    services::init_encryption_key();
  }
  void SetUp() override {
    pool = db::Pool::open((tmp.path() / "data.db").string());
    db::schema::run_migrations(*pool->acquire());
    store = make_tool_row_store(pool);
    manager.install_tool_row_store(store);
  }

  // The expiry is given relative to now: 10 lies inside the 60-second refresh margin, 90 outside
  // it, and no value leaves the expiry unset. Without the endpoint, a refresh has to read the
  // server's metadata first.
  OAuthMetadata metadata(std::optional<std::int64_t> expires_in_s, bool with_endpoint = true) {
    OAuthMetadata m;
    m.authorization_server_url = tokens.url();
    if (with_endpoint) m.token_endpoint = tokens.url("/token");
    m.client_id = "client-7";
    if (expires_in_s) m.token_expires_at = unix_now() + *expires_in_s;
    m.is_authorized = true;
    return m;
  }
  // Returns the row as read back from the database, so tests can compare its sealed token and
  // configuration text with a later reload. The default endpoint has upper-case letters and a
  // trailing slash so that the resource sent with a refresh shows its normalisation.
  catalog::ToolRecord add_row(const OAuthMetadata& m, const StoredOAuthToken& t,
                              std::optional<std::string> endpoint = "https://mcp.example/API/") {
    McpConfig c;
    c.auth_type = McpAuthType::OAuth;
    c.oauth_metadata = m;
    auto conn = pool->acquire();
    auto row = catalog::insert_tool(*conn, "Grant", "mcp", endpoint, serialize_mcp_config(c), std::nullopt, true);
    catalog::save_tool_auth_token(*conn, row.id, *seal_token(t));
    return catalog::load_tool(*conn, row.id);
  }
  catalog::ToolRecord reload(const std::string& id) { return catalog::load_tool(*pool->acquire(), id); }
  // Decodes the i-th form the endpoint received; at() throws if fewer requests came. Look for an
  // absent field with count() before using [] on it, since [] on the returned map would create the
  // field.
  std::map<std::string, std::string> form(std::size_t i) {
    std::map<std::string, std::string> out;
    httplib::Params p;
    httplib::detail::parse_query_text(tokens.forms().at(i), p);
    for (auto& [k, v] : p) out[k] = v;
    return out;
  }

  // Being the first member, the folder is destroyed last, after the fixture's own pool pointer,
  // store and manager are gone.
  test::TempFolder tmp{"mcp-grant"};
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<McpToolRowStore> store;
  McpManager manager;
  TokenEndpoint tokens;
};

TEST_F(StoredGrant, PersistReplacesTheMetadataOfAnUnreadableConfigAndKeepsTheToken) {
  auto conn = pool->acquire();
  auto row = catalog::insert_tool(*conn, "Broken", "mcp", std::string("https://x"), std::string("{not json"),
                                  std::nullopt, true);
  catalog::save_tool_auth_token(*conn, row.id, std::string("sealed-before"));
  auto saved = store->persist(row.id, TokenUpdate::keep(), metadata(std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->auth_token, "sealed-before");
  // The whole text is compared, which fixes the key order and shows that an unset expiry is left
  // out instead of written as null. Nothing of the unreadable configuration survives.
  EXPECT_EQ(*saved->config, R"({"transport":"http","oauth_metadata":{"authorization_server_url":")" + tokens.url() +
                                R"(","client_id":"client-7","token_endpoint":")" + tokens.url("/token") +
                                R"(","is_authorized":true}})");
  EXPECT_EQ(store->persist("missing-id", TokenUpdate::clear(), metadata(std::nullopt)).error(), "Tool not found: missing-id");
}

TEST_F(StoredGrant, ACredentialWriteThatFailsHalfwayLeavesNothingBehind) {
  auto row = add_row(metadata(3600), {"old-access", "old-refresh", std::nullopt});
  // The callback edits the configuration half of the write. Throwing there must undo the token
  // half as well, and the exception must still reach the caller.
  EXPECT_THROW(write_credentials(*pool->acquire(), row.id, TokenUpdate::set("new-sealed-token"),
                                 [](McpConfig&, bool) -> bool { throw std::runtime_error("config write failed"); }),
               std::runtime_error);
  auto after = reload(row.id);
  EXPECT_EQ(after.auth_token, row.auth_token) << "the token was written without its configuration";
  EXPECT_EQ(after.config, row.config);
}

TEST_F(StoredGrant, NoRequestWhenTheGrantNeedsNoRefreshOrCannotHaveOne) {
  using Kind = OAuthRefreshError::Kind;
  // Well clear of the 60-second margin, so a second ticking over changes nothing.
  auto fresh_enough = add_row(metadata(90), {"A", "R", std::nullopt});
  // With no rejected token named, the expiry alone decides. 90 seconds remain, so the row comes
  // back as it was and nothing is sent.
  auto got = refresh_oauth_token(manager, fresh_enough, std::nullopt, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->auth_token, fresh_enough.auth_token);
  // At 60 seconds or, after a tick, 59, a refresh is already due, so the call gets as far as
  // finding that there is no refresh token.
  auto no_refresh = add_row(metadata(60), {"A", std::nullopt, std::nullopt});
  auto err = refresh_oauth_token(manager, no_refresh, std::nullopt, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, Kind::NeedsSignIn);
  EXPECT_EQ(err.error().message, "no refresh token stored");
  // Another task already replaced the rejected token.
  auto replaced = add_row(metadata(3600), {"newer", "R", std::nullopt});
  // The caller's rejected token "older" is not the stored "newer", so the stored grant is returned
  // as the answer.
  EXPECT_TRUE(refresh_oauth_token(manager, replaced, std::string("older"), {}));
  EXPECT_TRUE(tokens.forms().empty());

  McpManager bare;
  auto none = refresh_oauth_token(bare, replaced, std::nullopt, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no token store installed");
  EXPECT_EQ(none.error().kind, Kind::Transient);
}

TEST_F(StoredGrant, ARefreshKeepsTheSentRefreshTokenAndTheClientSecret) {
  auto row = add_row(metadata(10), {"A1", "R1", "client-secret-x"});
  // The answer holds only an access token. The refresh token and client secret checked below can
  // therefore only come from the stored grant, while the old expiry must go: kept, it would make
  // the new token look due at once.
  tokens.answer(200, R"({"access_token":"A2"})");
  auto got = refresh_oauth_token(manager, row, std::nullopt, {});
  ASSERT_TRUE(got) << got.error().message;
  auto creds = load_oauth_credentials(*got);
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->access_token, "A2");
  EXPECT_EQ(creds->refresh_token, "R1");
  EXPECT_EQ(creds->client_secret, "client-secret-x");
  EXPECT_EQ(creds->metadata.token_expires_at, std::nullopt) << "no expires_in: never refreshed proactively";
  auto f = form(0);
  EXPECT_EQ(f["grant_type"], "refresh_token");
  EXPECT_EQ(f["refresh_token"], "R1");
  EXPECT_EQ(f["resource"], "https://mcp.example/api");
  EXPECT_FALSE(f.count("client_id")) << "a client with a secret authenticates with it";
}

TEST_F(StoredGrant, AMissingTokenEndpointIsFoundAndRemembered) {
  OAuthMetadata m = metadata(10, /*with_endpoint=*/false);
  m.client_id.reset();
  auto row = add_row(m, {"A1", "R1", std::nullopt}, std::nullopt);
  tokens.answer(503, "<html>down</html>");
  // The refresh reads the metadata once to find the endpoint, then posts to it and gets the 503.
  // The two steps are checked apart: the endpoint is stored, and the token stays because a server
  // failure says nothing about the grant.
  auto err = refresh_oauth_token(manager, row, std::nullopt, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "503 Service Unavailable: <html>down</html>");
  EXPECT_EQ(tokens.metadata_reads(), 1);
  auto stored = parse_mcp_config(reload(row.id));
  EXPECT_EQ(stored->oauth_metadata->token_endpoint, tokens.url("/token")) << "kept although the refresh failed";
  EXPECT_EQ(reload(row.id).auth_token, row.auth_token);
  auto f = form(0);
  // Neither the row nor a registration supplies a client id here, so the built-in one is sent.
  EXPECT_EQ(f["client_id"], "quillmere-desktop");
  EXPECT_FALSE(f.count("resource")) << "a row without an endpoint names no resource";
}

TEST_F(StoredGrant, ARejectionClearsTheGrantUnlessANewerOneWasStored) {
  auto row = add_row(metadata(10), {"A1", "R1", std::nullopt});
  // A sign-in stores a new grant while the refresh is on its way.
  tokens.answer(400, R"({"error":"invalid_grant","error_description":"expired"})", [&] {
    // By the time the refresh reads the rejection of R1, the row already holds A9. The callback
    // leaves the configuration alone, so the token is the only sign that a newer grant was stored.
    write_credentials(*pool->acquire(), row.id, TokenUpdate::set(*seal_token({"A9", "R9", std::nullopt})),
                      [](McpConfig&, bool) { return false; });
  });
  auto kept = refresh_oauth_token(manager, row, std::nullopt, {});
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(load_oauth_credentials(*kept)->access_token, "A9");

  auto other = add_row(metadata(10), {"B1", "S1", std::nullopt});
  // No sign-in interferes this time, so the same rejection applies to the stored grant: the token,
  // expiry and authorised flag go.
  tokens.answer(400, R"({"error":"invalid_grant","error_description":"expired"})");
  auto err = refresh_oauth_token(manager, other, std::nullopt, {});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, OAuthRefreshError::Kind::NeedsSignIn);
  EXPECT_EQ(err.error().message, "refresh token rejected (invalid_grant: expired)");
  auto after = reload(other.id);
  EXPECT_FALSE(after.auth_token);
  auto m = parse_mcp_config(after)->oauth_metadata;
  EXPECT_FALSE(m->is_authorized);
  EXPECT_FALSE(m->token_expires_at);
  EXPECT_EQ(m->client_id, "client-7") << "what a new sign-in can reuse stays";
}

}  // namespace
}  // namespace qm::mcp
