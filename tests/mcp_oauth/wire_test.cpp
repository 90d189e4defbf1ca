// The texts of the sign-in read from and written to the wire, against the cases the protocol
// documents and the ones that went wrong before: challenges, resource identifiers, well-known
// addresses, expiry values, token answers, the callback's query and page, and PKCE.
#include <gtest/gtest.h>

#include "agent-core/mcp/oauth/wire.h"
#include "platform/crypto/base64.h"
#include "tests/support/deep_json.h"

namespace qm::mcp::oauth {
namespace {

using nlohmann::json;

TEST(WwwAuthenticate, ReadsTheMetadataAddressAndScope) {
  // A header can parse and still yield neither value, as the invalid_token case does; parsed is
  // false only where no result comes back at all.
  struct Case {
    std::optional<std::string> header;
    bool parsed;
    std::optional<std::string> metadata, scope;
  };
  const Case cases[] = {
      {R"(Bearer resource_metadata="https://r.example/.well-known/oauth-protected-resource", scope="read write")", true,
       "https://r.example/.well-known/oauth-protected-resource", "read write"},
      {R"(bearer   resource_metadata=https://r.example/m)", true, "https://r.example/m", std::nullopt},
      {R"(Bearer error="invalid_token")", true, std::nullopt, std::nullopt},
      {std::nullopt, false, std::nullopt, std::nullopt},
      // Another scheme: its name stays in front of the first parameter, which then does not match.
      {R"(Basic resource_metadata="https://r.example/m")", true, std::nullopt, std::nullopt},
      // Quotes are not honoured: the comma inside splits the value.
      {R"(Bearer scope="a,b", resource_metadata="https://r.example/m")", true, "https://r.example/m", "a"},
      {"Bearer resource_metadata=\"https://r.example/\x01\"", false, std::nullopt, std::nullopt},
      {R"(Bearer resource_metadata="https://a/1", resource_metadata="https://a/2")", true, "https://a/2", std::nullopt},
      {R"(Bearer Resource_Metadata="https://a/1")", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call. A missing header is
    // passed on as nullopt, not as an empty text.
    auto got = parse_www_authenticate(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt);
    SCOPED_TRACE(c.header.value_or("<none>"));
    ASSERT_EQ(got.has_value(), c.parsed);
    if (!got) continue;
    EXPECT_EQ(got->resource_metadata, c.metadata);
    EXPECT_EQ(got->scope, c.scope);
  }
}

TEST(ResourceUri, IsTheLowerCasedOriginAndPathWithoutTrailingSlashes) {
  // In the first case port 8443 stays, the query and fragment go, and the path is lower-cased
  // along with the host. Ports 443 for https and 80 for http are defaults and are dropped. Both
  // slashes at the end of /mcp// are removed, and a bare "/" leaves just the origin.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"HTTPS://MCP.Example.COM:8443/Api/Tools/?x=1#f", "https://mcp.example.com:8443/api/tools"},
      {"https://mcp.example.com:443/", "https://mcp.example.com"},
      {"http://127.0.0.1:8080/mcp//", "http://127.0.0.1:8080/mcp"},
      {"http://localhost:80/mcp", "http://localhost/mcp"},
      {"not a url", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonical_resource_uri(in), want) << in;
}

TEST(WellKnown, ProtectedResourceAddressKeepsThePathAfterTheSuffix) {
  // The suffix goes between origin and path here, so /api/mcp/ ends up behind it without its last
  // slash. The authorization server's addresses below do the opposite and append the suffix to
  // /tenant.
  EXPECT_EQ(protected_resource_metadata_url("https://r.example/api/mcp/"),
            "https://r.example/.well-known/oauth-protected-resource/api/mcp");
  EXPECT_EQ(protected_resource_metadata_url("https://r.example/"), "https://r.example/.well-known/oauth-protected-resource");
  EXPECT_EQ(protected_resource_metadata_url("https://r.example:8443/mcp?q=1"),
            "https://r.example:8443/.well-known/oauth-protected-resource/mcp");
  // A trailing slash of the server's address makes no difference; the suffix follows its path.
  const std::vector<std::string> want = {"https://as.example/tenant/.well-known/oauth-authorization-server",
                                         "https://as.example/tenant/.well-known/openid-configuration"};
  // Compared as a list, so the order counts too: the OAuth address comes before the OpenID one.
  EXPECT_EQ(authorization_server_metadata_urls("https://as.example/tenant/"), want);
  EXPECT_EQ(authorization_server_metadata_urls("https://as.example/tenant"), want);
}

TEST(OAuthAddresses, PlainHttpOnlyOnThisMachine) {
  for (const char* ok : {"https://as.example/token", "http://127.0.0.1:9/t", "http://127.8.9.1/t", "http://[::1]:5/t",
                         "http://localhost:5/t", "http://LOCALHOST/t"})
    EXPECT_EQ(oauth_url_refusal(ok), std::nullopt) << ok;
  for (const char* bad : {"http://as.example/token", "http://10.0.0.1/t", "http://127.0.0.1.evil.example/t",
                          "ftp://as.example/t", "nonsense"})
    EXPECT_NE(oauth_url_refusal(bad), std::nullopt) << bad;
}

TEST(OAuthAddresses, ComparableFormIgnoresCaseOfSchemeAndHostAndTrailingSlashes) {
  // Unlike the resource identifier, this form keeps the case of the path: /Tenant and /tenant are
  // different servers, while the host's case, port 443 and the last slash make no difference.
  EXPECT_EQ(comparable_url("HTTPS://AS.Example:443/Tenant/"), comparable_url("https://as.example/Tenant"));
  EXPECT_NE(comparable_url("https://as.example/tenant"), comparable_url("https://as.example/Tenant"));
  EXPECT_NE(comparable_url("https://as.example"), comparable_url("https://evil.example"));
}

TEST(ExpiresIn, AcceptsIntegersAndDigitStringsOnly) {
  // Fractions, negatives and booleans are refused, not rounded or converted. The two long digit
  // strings sit on either side of the unsigned 64-bit limit: the largest value is accepted, and
  // one more counts as no expiry instead of wrapping to 0.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json(3600), 3600},
      {json("3600"), 3600},
      {json("+7"), 7},
      {json(0), 0},
      {json(3600.5), std::nullopt},
      {json(-5), std::nullopt},
      {json("-5"), std::nullopt},
      {json("+"), std::nullopt},
      {json(""), std::nullopt},
      {json("12a"), std::nullopt},
      {json("18446744073709551615"), 18446744073709551615ull},
      {json("18446744073709551616"), std::nullopt},
      {json(nullptr), std::nullopt},
      {json(true), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_expires_in(in), want) << in.dump();
  // The sum would not fit a signed 64-bit time, so it stops at the largest one. A wrapped result
  // would lie in the past and make the token look expired.
  EXPECT_EQ(expiry_after(1000, 18446744073709551615ull), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(expiry_after(1000, 30), 1030);
}

TEST(RefreshAnswer, TellsGrantsRejectionsAndFailuresApart) {
  const std::string html(400, 'x');
  const std::string deep = test::nested_arrays(test::kHostileDepth);
  const std::string deep_error = R"({"error":"invalid_grant","x":)" + deep + "}";
  struct Case {
    long status;
    std::string body;
    std::string kind;  // grant, rejected, failed
    std::string text;  // access token, "error[: description]" or the failure message
  };
  // Three error codes count as a rejection and are matched exactly, so Invalid_Grant is just a
  // failure. Failure texts start with the status line, then give the error code, else the
  // description, else the raw body trimmed and cut to 300 characters: the 400 x's between blanks
  // become 300. The deeply nested invalid_grant also stays a failure, as its code is not read.
  const Case cases[] = {
      {200, R"({"access_token":"A","refresh_token":"R","expires_in":"3600"})", "grant", "A"},
      {200, R"({"access_token":""})", "failed", "token response has no access_token"},
      {200, "not json", "failed", "token response is not JSON"},
      {400, R"({"error":"invalid_grant"})", "rejected", "invalid_grant"},
      {400, R"({"error":"invalid_grant","error_description":"expired"})", "rejected", "invalid_grant: expired"},
      {401, R"({"error":"invalid_client"})", "rejected", "invalid_client"},
      {400, R"({"error":"unauthorized_client"})", "rejected", "unauthorized_client"},
      {400, R"({"error":"Invalid_Grant"})", "failed", "400 Bad Request: Invalid_Grant"},
      {400, R"({"error":"invalid_request"})", "failed", "400 Bad Request: invalid_request"},
      {400, R"({"error_description":"bad"})", "failed", "400 Bad Request: bad"},
      {503, "  " + html + "  ", "failed", "503 Service Unavailable: " + std::string(300, 'x')},
      {599, "", "failed", "599 <unknown status code>: "},
      // An answer nested far too deeply is not read as JSON at all.
      {200, R"({"access_token":"A","x":)" + deep + "}", "failed", "token response is not JSON"},
      {400, deep_error, "failed", "400 Bad Request: " + deep_error.substr(0, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    auto a = read_refresh_answer(c.status, c.body);
    if (c.kind == "grant") {
      ASSERT_TRUE(std::holds_alternative<TokenGrant>(a));
      EXPECT_EQ(std::get<TokenGrant>(a).access_token, c.text);
    } else if (c.kind == "rejected") {
      ASSERT_TRUE(std::holds_alternative<TokenRejected>(a));
      const auto& r = std::get<TokenRejected>(a);
      EXPECT_EQ(r.error + (r.description ? ": " + *r.description : ""), c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<TokenFailed>(a));
      EXPECT_EQ(std::get<TokenFailed>(a).message, c.text);
    }
  }
}

TEST(RefreshAnswer, KeepsOnlyUsableRefreshTokensAndExpiries) {
  // An empty refresh token and a negative expiry are treated as absent and do not spoil the grant.
  // std::get throws if the answer is not a grant, which fails the test.
  auto g = std::get<TokenGrant>(read_refresh_answer(200, R"({"access_token":"A","refresh_token":"","expires_in":-5})"));
  EXPECT_EQ(g.refresh_token, std::nullopt);
  EXPECT_EQ(g.expires_in, std::nullopt);
  g = std::get<TokenGrant>(read_refresh_answer(200, R"({"access_token":"A","refresh_token":"R2","expires_in":30})"));
  EXPECT_EQ(g.refresh_token, "R2");
  EXPECT_EQ(g.expires_in, 30u);
}

TEST(CallbackQuery, FindsTheFirstExactParameterAndDecodesIt) {
  struct Case {
    std::string query, name;
    std::optional<std::string> want;
  };
  // A plus sign stays a plus here, although form_body writes blanks that way. Broken escapes such
  // as "50%" or "%zz" come back unchanged. "code=" is a present but empty value, while "code"
  // without an equals sign counts as missing.
  const Case cases[] = {
      {"code=A&state=S", "code", "A"},
      {"code=A&state=S", "state", "S"},
      {"code=a%2Fb%3d&state=S", "code", "a/b="},
      {"code=a+b", "code", "a+b"},
      {"code=50%&x=1", "code", "50%"},
      {"code=%zz", "code", "%zz"},
      {"code=%FF%FE", "code", "%FF%FE"},  // not UTF-8 once decoded: the raw text
      {"Code=A", "code", std::nullopt},
      {"code=first&code=second", "code", "first"},
      {"error=access_denied&state=S", "code", std::nullopt},
      {"code&state=S", "code", std::nullopt},
      {"", "code", std::nullopt},
      {"code=", "code", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_query_param(c.query, c.name), c.want) << c.query;
}

TEST(CallbackQuery, IsTakenFromTheRequestLineOnly) {
  // The query runs from the first question mark of the address to the next question mark or white
  // space, so "code=A?state=S" gives "code=A". Question marks in header lines are ignored, and a
  // request line cut off early yields what has arrived.
  EXPECT_EQ(request_query("GET /callback?code=A&state=S HTTP/1.1\r\nHost: x\r\n\r\n"), "code=A&state=S");
  EXPECT_EQ(request_query("GET /callback?code=A?state=S HTTP/1.1\r\n"), "code=A");
  EXPECT_EQ(request_query("GET /callback HTTP/1.1\r\nX: ?code=B\r\n"), "");
  EXPECT_EQ(request_query("GET /callback?code=A&sta"), "code=A&sta");
  EXPECT_EQ(request_query("GET"), "");
  EXPECT_EQ(request_query("POST   /other?state=Z\tHTTP/1.0"), "state=Z");
}

TEST(CallbackPage, IsTheFixedPageByteForByte) {
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Authorization complete</title></head><body><p>"
      "Authorization complete. You can close this window.</p></body></html>";
  EXPECT_EQ(kCallbackPage, page);
  // The same 170 stands in the Content-Length below; a change of the page's wording has to change
  // both.
  EXPECT_EQ(kCallbackPage.size(), 170u);
  EXPECT_EQ(callback_answer(kCallbackPage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 170\r\nConnection: close\r\n\r\n" +
                page);
}

TEST(CallbackPage, ARefusalNamesTheEscapedErrorAndDoesNotClaimSuccess) {
  // The tag must appear as text, with its angle brackets escaped, and the success sentence must be
  // missing.
  std::string p = refused_page("<script>alert(1)</script>");
  EXPECT_NE(p.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << p;
  EXPECT_EQ(p.find("<script>"), std::string::npos);
  EXPECT_EQ(p.find("Authorization complete"), std::string::npos);
}

TEST(Pkce, MatchesTheExampleOfItsDefinition) {
  const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,  125, 216, 173, 187, 186,
                                 22,  212, 37,  77,  105, 214, 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  // 32 octets are 256 bits, which take 43 base64url characters without padding. The challenge is
  // the hash of those characters, not of the octets.
  const std::string verifier = crypto::base64url_encode(crypto::ByteView(octets, sizeof octets));
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(pkce_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheirSizesAndDiffer) {
  auto a = new_pkce_verifier(), b = new_pkce_verifier();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  // 22 characters is the unpadded base64url length of 16 bytes.
  EXPECT_EQ(new_state().size(), 22u);
  EXPECT_NE(new_state(), new_state());
}

TEST(Forms, EncodeEveryReservedByte) {
  // The two-byte "é" becomes two escapes, %C3%A9, and the blank a plus. Fields keep the order they
  // were given in.
  EXPECT_EQ(form_body({{"redirect_uri", "http://127.0.0.1:5/callback"}, {"scope", "a b"}, {"x", "é&="}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&scope=a+b&x=%C3%A9%26%3D");
}

TEST(Registration, BodyHasItsFiveKeysInOrder) {
  // Method "none" registers a client without a secret.
  EXPECT_EQ(registration_body("http://127.0.0.1:5/callback"),
            R"({"redirect_uris":["http://127.0.0.1:5/callback"],"client_name":"Quillmere Desktop",)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
            R"("response_types":["code"]})");
}

}  // namespace
}  // namespace qm::mcp::oauth
