// The rule for an address shown in a text: user-info and secret-named parameters masked, the
// rest (scheme, host, port, path, other parameters, the words around it) left as it was.

#include "platform/secrets/redact.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/secrets/registry.h"

namespace qm::net {
namespace {

TEST(Redact, OneAddress) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"http://u:PASS@127.0.0.1:1/v1?api-key=KEY", "http://***@127.0.0.1:1/v1?api-key=***"},
      {"foo://u:PASS@127.0.0.1:1", "foo://***@127.0.0.1:1"},
      // A proxy without a scheme, a user without a password, an "@" in the password.
      {"u:PASS@proxy:3128", "***@proxy:3128"},
      {"https://token@example.com/", "https://***@example.com/"},
      {"http://u:p@ss@h/x", "http://***@h/x"},
      // An "@" past the host is the path's, not user-info.
      {"https://example.com/@someone?q=1", "https://example.com/@someone?q=1"},
      {"https://h/p?x=1&access_token=T&y=2&Signature=S&sig=G&X-Amz-Credential=C",
       "https://h/p?x=1&access_token=***&y=2&Signature=***&sig=***&X-Amz-Credential=***"},
      {"https://h/?API%2DKEY=K&password=P&pwd=W&client_secret=S&auth=A",
       "https://h/?API%2DKEY=***&password=***&pwd=***&client_secret=***&auth=***"},
      // Names that only resemble a secret word, empty values and bare flags stay.
      {"https://h/?signal=1&compass=2&page=3&key=&debug", "https://h/?signal=1&compass=2&page=3&key=&debug"},
      // A sign-in answer in the fragment.
      {"https://h/cb#access_token=T&state=s", "https://h/cb#access_token=***&state=s"},
      {"https://h/p?token=T#frag", "https://h/p?token=***#frag"},
      {"https://example.com/plain/path", "https://example.com/plain/path"},
      {"", ""},
      // Any scheme, in any case.
      {"HTTP://u:PASS@127.0.0.1:1/v1", "HTTP://***@127.0.0.1:1/v1"},
      {"Http://u:PASS@h/v1", "Http://***@h/v1"},
      {"ftp://u:PASS@h/v1", "ftp://***@h/v1"},
      // A password holding a blank, or an unencoded '/', '?' or '#'.
      {"http://u:pa ss@h:1/v1", "http://***@h:1/v1"},
      {"http://u:pa/ss@h:1/v1", "http://***@h:1/v1"},
      {"http://u:pa?ss@h:1/v1?x=1", "http://***@h:1/v1?x=1"},
      {"http://u:pa#ss@h:1/v1", "http://***@h:1/v1"},
      // A port and a path with an "@" are not a password.
      {"http://h:8080/@someone", "http://h:8080/@someone"},
      {"http://[::1]:8080/@x", "http://[::1]:8080/@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.given), c.shown) << c.given;
}

TEST(Redact, AddressesInsideAText) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"Unsupported proxy scheme for 'foo://u:PASS@127.0.0.1:1'",
       "Unsupported proxy scheme for 'foo://***@127.0.0.1:1'"},
      {"error sending request for url (http://u:PASS@127.0.0.1:9/v1?api-key=KEY/responses): Failed to connect",
       "error sending request for url (http://***@127.0.0.1:9/v1?api-key=***): Failed to connect"},
      {"see https://h/?token=T, then http://a:b@c/.", "see https://h/?token=***, then http://***@c/."},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
      // "://" with no scheme before it is not an address.
      {"odd ://u:p@h text", "odd ://u:p@h text"},
      {"\"http://u:p@h\" <https://x:y@z/?sig=1>", "\"http://***@h\" <https://***@z/?sig=***>"},
      {"invalid URL: HTTP://u:PASS@127.0.0.1:1/v1/models", "invalid URL: HTTP://***@127.0.0.1:1/v1/models"},
      {"connect to http://u:pa ss@h:1/v1 failed", "connect to http://***@h:1/v1 failed"},
      {"url (http://u:pa/ss@h:1/v1): refused", "url (http://***@h:1/v1): refused"},
      // A user-info without a scheme.
      {"proxy u:PASS@h:3128 refused", "proxy ***@h:3128 refused"},
      {"(u:PASS@h:1)", "(***@h:1)"},
      // Mail addresses, times and paths stay.
      {"mail me@example.com at 10:30 about https://example.com/@x",
       "mail me@example.com at 10:30 about https://example.com/@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_urls_in(c.given), c.shown) << c.given;
}

// A credential the program sends or takes in is masked by its value in any text, whatever shape
// brings it back: a server's body quoting the request's headers, the address decoded or
// encoded, a JSON payload with it escaped.
struct KnownSecrets : ::testing::Test {
  void SetUp() override { log::forget_secrets(); }
  void TearDown() override { log::forget_secrets(); }
};

TEST_F(KnownSecrets, ACredentialIsMaskedInEveryShapeItComesBackIn) {
  remember_url_secrets("http://user:Pass%20Word%2F7%3F%23x@h:1/v1?api-key=QueryKey-3141&page=2");
  remember_header_secret("Authorization", "Bearer sk-live-0123456789");
  remember_header_secret("X-Custom-Token", "CustomTok-5566");
  const struct {
    std::string given;
    std::string shown;
  } cases[] = {
      {"401: Authorization: Bearer sk-live-0123456789", "401: Authorization: Bearer [redacted]"},
      // A server that prints most of the key back, cut by its limit; a few characters are no key.
      {"Incorrect API key provided: sk-live-0123456***", "Incorrect API key provided: [redacted]***"},
      {"Incorrect API key provided: sk-live***6789", "Incorrect API key provided: sk-live***6789"},
      {"x-custom-token: CustomTok-5566", "x-custom-token: [redacted]"},
      {"refused GET /v1?api-key=QueryKey-3141&page=2", "refused GET /v1?api-key=[redacted]&page=2"},
      {"echo QueryKey-3141", "echo [redacted]"},
      // The password decoded, encoded, form-encoded, and as libcurl's basic credentials.
      {"password was Pass Word/7?#x.", "password was [redacted]."},
      {"password was Pass%20Word%2F7%3F%23x", "password was [redacted]"},
      {"password was Pass+Word%2F7%3F%23x", "password was [redacted]"},
      {"Authorization: Basic dXNlcjpQYXNzIFdvcmQvNz8jeA==", "Authorization: Basic [redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.given), c.shown) << c.given;
}

// The values of any other header, of an address's host, path and ordinary parameters are no
// secrets, however often they are sent.
TEST_F(KnownSecrets, OnlyCredentialsOfARequestAreRemembered) {
  remember_header_secret("Content-Type", "application/json");
  remember_header_secret("Accept", "application/json");
  remember_header_secret("anthropic-version", "2023-06-01");
  remember_header_secret("X-Base", "https://api.github.com");
  remember_header_secret("x-api-key", "short");
  remember_url_secrets("https://api.github.com/repos/production-team/widgets?page=2&sort=updated-at");
  EXPECT_FALSE(log::has_secrets());
  EXPECT_EQ(redact_text("application/json 2023-06-01 https://api.github.com/repos/production-team/widgets"),
            "application/json 2023-06-01 https://api.github.com/repos/production-team/widgets");
  // A credential header's value counts without its blanks and its scheme word.
  remember_header_secret("Proxy-Authorization", "  Basic cHJveHk6c2VjcmV0LXB3  ");
  remember_header_secret("Cookie", "session=CookieVal-1234");
  EXPECT_EQ(redact_text("got Basic cHJveHk6c2VjcmV0LXB3 and session=CookieVal-1234"),
            "got Basic [redacted] and [redacted]");
}

}  // namespace
}  // namespace qm::net
