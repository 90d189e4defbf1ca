// Address classes decide which fetches may reach this machine or the local network, and which
// test origins the program accepts.

#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qm::net {
namespace {

TEST(NetAddress, ClassifiesLiteralsOfEveryRange) {
  struct Case { const char* text; AddressClass want; };
  const Case cases[] = {
      {"127.0.0.1", AddressClass::Loopback},     {"127.255.3.4", AddressClass::Loopback},
      {"::1", AddressClass::Loopback},           {"[::1]", AddressClass::Loopback},
      {"::ffff:127.0.0.1", AddressClass::Loopback},
      {"10.1.2.3", AddressClass::Private},       {"172.16.0.1", AddressClass::Private},
      {"172.31.255.255", AddressClass::Private}, {"172.32.0.1", AddressClass::Public},
      {"172.15.255.255", AddressClass::Public},  {"192.168.1.1", AddressClass::Private},
      {"100.64.0.1", AddressClass::Private},     {"100.128.0.1", AddressClass::Public},
      {"fd12::1", AddressClass::Private},        {"fc00::1", AddressClass::Private},
      {"::ffff:10.0.0.1", AddressClass::Private},
      {"169.254.169.254", AddressClass::LinkLocal}, {"fe80::1", AddressClass::LinkLocal},
      {"febf::1", AddressClass::LinkLocal},      {"fec0::1", AddressClass::Public},
      {"0.0.0.0", AddressClass::Unspecified},    {"::", AddressClass::Unspecified},
      {"224.0.0.1", AddressClass::Unspecified},  {"255.255.255.255", AddressClass::Unspecified},
      {"ff02::1", AddressClass::Unspecified},
      {"8.8.8.8", AddressClass::Public},         {"2001:4860::8888", AddressClass::Public},
      {"::ffff:8.8.8.8", AddressClass::Public},
  };
  for (const auto& c : cases) {
    const auto got = classify_ip_literal(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* name : {"example.com", "localhost", "", "[::1", "127.0.0.1.5", "1.2.3"})
    EXPECT_FALSE(classify_ip_literal(name).has_value()) << name;
}

TEST(NetAddress, ClassifiesSocketAddressesIncludingMappedOnes) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.168.0.7", &v4.sin_addr);
  EXPECT_EQ(classify_address(reinterpret_cast<sockaddr*>(&v4)), AddressClass::Private);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.9", &v6.sin6_addr);
  EXPECT_EQ(classify_address(reinterpret_cast<sockaddr*>(&v6)), AddressClass::Loopback);
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(classify_address(&other), AddressClass::Unspecified);
  EXPECT_EQ(classify_address(nullptr), AddressClass::Unspecified);
}

TEST(NetAddress, LoopbackHostsAndUrlHosts) {
  for (const char* h : {"localhost", "LocalHost", "localhost.", "127.0.0.1", "127.9.9.9", "::1", "[::1]"})
    EXPECT_TRUE(is_loopback_host(h)) << h;
  for (const char* h : {"localhost.example.com", "example.com", "10.0.0.1", "0.0.0.0", ""})
    EXPECT_FALSE(is_loopback_host(h)) << h;

  struct Case { const char* url; const char* host; };
  const Case cases[] = {
      {"https://Example.COM/path", "example.com"}, {"http://user:pw@host:8080/x", "host"},
      {"http://[::1]:9000/cb", "::1"},             {"https://a.b?x=1", "a.b"},
      {"http://h#frag", "h"},
  };
  for (const auto& c : cases) {
    const auto got = url_host(c.url);
    ASSERT_TRUE(got.has_value()) << c.url;
    EXPECT_EQ(*got, c.host) << c.url;
  }
  for (const char* u : {"example.com/x", "://x", "http://", "http://[::1/x", "ht tp://x"})
    EXPECT_FALSE(url_host(u).has_value()) << u;
}

TEST(NetAddress, TestOriginsMustBeLoopbackWithAPort) {
  struct Case { const char* value; const char* want; };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://127.0.0.1:443/", "https://127.0.0.1:443"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://127.0.0.1", nullptr},        {"http://localhost:80", nullptr},
      {"http://10.0.0.1:80", nullptr},      {"ftp://127.0.0.1:21", nullptr},
      {"http://127.0.0.1:0", nullptr},      {"http://127.0.0.1:65536", nullptr},
      {"http://127.0.0.1:80/path", nullptr}, {"http://::1:80", nullptr},
      {"http://127.0.0.1:8x", nullptr},     {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = parse_loopback_origin(c.value);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.value;
      EXPECT_EQ(*got, c.want) << c.value;
    } else {
      EXPECT_FALSE(got.has_value()) << c.value;
    }
  }
  ::setenv("QM_TEST_ORIGIN_PROBE", "http://93.184.216.34:80", 1);
  EXPECT_FALSE(loopback_test_origin("QM_TEST_ORIGIN_PROBE").has_value());
  ::setenv("QM_TEST_ORIGIN_PROBE", "http://127.0.0.1:5555/", 1);
  EXPECT_EQ(loopback_test_origin("QM_TEST_ORIGIN_PROBE").value_or(""), "http://127.0.0.1:5555");
  ::unsetenv("QM_TEST_ORIGIN_PROBE");
  EXPECT_FALSE(loopback_test_origin("QM_TEST_ORIGIN_PROBE").has_value());
}

}  // namespace
}  // namespace qm::net
