// The rule for an address shown in a text: user-info and secret-named parameters masked, the
// rest (scheme, host, port, path, other parameters, the words around it) left as it was.

#include "platform/net/redact.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& c : cases) EXPECT_EQ(redact_urls_in(c.given), c.shown) << c.given;
}

}  // namespace
}  // namespace qm::net
