// The plain fetch: redirects followed one hop at a time so that a fetch that started on a
// public address cannot be walked into this machine or the local network (by a redirect to
// an address, or to a name whose DNS answer is private), while an address the user named
// directly is fetched; and the 20 MiB body limit, declared or streamed.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>

#include "src/web_fetch/raw_fetch.h"
#include "tests/support/http_server.h"

namespace qm::web_fetch {
namespace {

using test::HttpServer;

struct Network : ::testing::Test {
  HttpServer inner{[](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("inner secret", "text/plain"); });
  }};
  HttpServer outer{[this](httplib::Server& s) {
    s.Get("/to-address", [this](const httplib::Request&, httplib::Response& r) { r.set_redirect(inner.url("/")); });
    s.Get("/to-name", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://inner.test:" + std::to_string(inner.port()) + "/");
    });
    s.Get("/to-public", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("http://public.test:" + std::to_string(outer.port()) + "/page");
    });
    s.Get("/page", [](const httplib::Request&, httplib::Response& r) { r.set_content("public page", "text/plain"); });
    s.Get("/to", [](const httplib::Request& q, httplib::Response& r) { r.set_redirect(q.get_param_value("u")); });
  }};

  // Two names for 127.0.0.1; the outer server's port counts as a public address, as if the
  // name led out to the internet.
  RawFetchOptions options() const {
    RawFetchOptions o;
    o.resolve = {"public.test:" + std::to_string(outer.port()) + ":127.0.0.1",
                 "inner.test:" + std::to_string(inner.port()) + ":127.0.0.1"};
    const int public_port = outer.port();
    o.classify = [public_port](const sockaddr* a) {
      if (a->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == public_port)
        return net::AddressClass::Public;
      return net::classify_address(a);
    };
    return o;
  }
  std::string pub(const std::string& path) const { return "http://public.test:" + std::to_string(outer.port()) + path; }
};

TEST_F(Network, ARedirectFromAPublicAddressToLoopbackIsRefused) {
  auto r = raw_fetch(pub("/to-address"), options(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Blocked redirect into a private network: " + inner.url("/"));
  EXPECT_TRUE(is_private_network_refusal(r.error()));
}

TEST_F(Network, ARedirectToANameWhoseAnswerIsPrivateIsRefusedAtConnect) {
  auto r = raw_fetch(pub("/to-name"), options(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Blocked connection to a private network address (127.0.0.1) for http://inner.test:" +
                           std::to_string(inner.port()) + "/");
}

TEST_F(Network, AnAddressTheUserNamedIsFetchedAndMayRedirectLocally) {
  auto direct = raw_fetch(inner.url("/"), options(), {});
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "inner secret");
  // Started on loopback, so the loopback target of the redirect is where the user already was.
  auto local = raw_fetch(outer.url("/to-address"), {}, {});
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->body, "inner secret");
  EXPECT_EQ(local->url, inner.url("/"));
}

TEST_F(Network, PublicToPublicRedirectsPass) {
  auto r = raw_fetch(pub("/to-public"), options(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "public page");
  EXPECT_EQ(r->url, pub("/page"));
}

// A redirect from `from` (a URL of the outer server) to `to`.
std::string via(const std::string& from, const std::string& to) {
  return from + "?u=" + httplib::detail::encode_query_param(to);
}

TEST_F(Network, AnAllowedPrivateHostDoesNotHandItsAllowanceOn) {
  const std::string port = std::to_string(inner.port());
  struct Case {
    std::string to;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://169.254.169.254/latest/meta-data/",
       "Blocked redirect into a private network: http://169.254.169.254/latest/meta-data/"},
      {"http://10.0.0.1/admin", "Blocked redirect into a private network: http://10.0.0.1/admin"},
      {"http://inner.test:" + port + "/",
       "Blocked connection to a private network address (127.0.0.1) for http://inner.test:" + port + "/"},
      {"http://localhost.:" + port + "/", "Blocked redirect into a private network: http://localhost.:" + port + "/"},
      // The refusal names the target without the credentials a page put into it.
      {"http://u:Pw0rd-19@10.0.0.1/admin?token=T-77&x=1",
       "Blocked redirect into a private network: http://***@10.0.0.1/admin?token=***&x=1"},
      {"http://u:Pw0rd-19@inner.test:" + port + "/?sig=S-88",
       "Blocked connection to a private network address (127.0.0.1) for http://***@inner.test:" + port + "/?sig=***"},
  };
  for (const auto& c : cases) {
    // The user named 127.0.0.1; the redirect names another host.
    auto r = raw_fetch(via(outer.url("/to"), c.to), options(), {});
    ASSERT_FALSE(r) << c.to << " was fetched: " << r->body;
    EXPECT_EQ(r.error(), c.error) << c.to;
    EXPECT_TRUE(is_private_network_refusal(r.error()));
  }
}

TEST_F(Network, TrailingDotNamesOfThisMachineAreRefusedAfterAPublicPage) {
  const std::string port = std::to_string(inner.port());
  auto dotted_address = raw_fetch(via(pub("/to"), "http://127.0.0.1.:" + port + "/"), options(), {});
  ASSERT_FALSE(dotted_address);
  EXPECT_EQ(dotted_address.error(), "Blocked redirect into a private network: http://127.0.0.1.:" + port + "/");
  auto dotted_name = raw_fetch(via(pub("/to"), "http://localhost.:" + port + "/"), options(), {});
  ASSERT_FALSE(dotted_name);
  EXPECT_EQ(dotted_name.error(), "Blocked redirect into a private network: http://localhost.:" + port + "/");
}

TEST_F(Network, APublicNameWhoseAnswerIsPrivateIsRefusedOnTheFirstHop) {
  // Nobody was asked about a private address: the name looked public.
  RawFetchOptions o;
  o.resolve = {"inner.test:" + std::to_string(inner.port()) + ":127.0.0.1"};
  auto r = raw_fetch("http://inner.test:" + std::to_string(inner.port()) + "/", o, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Blocked connection to a private network address (127.0.0.1) for http://inner.test:" +
                           std::to_string(inner.port()) + "/");
}

TEST(UrlErrors, AreNamedInTheUrlStandardsWordsBeforeAnyRequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://example.com:99999/", "Invalid URL: invalid port number"},
      {"http://example.com:8x/", "Invalid URL: invalid port number"},
      {"http://[::1/", "Invalid URL: invalid IPv6 address"},
      {"http://[12345::1]/", "Invalid URL: invalid IPv6 address"},
      {"example.com/page", "Invalid URL: relative URL without a base"},
      {"file:///etc/passwd", "Unsupported URL scheme: file"},
      {"FTP://example.com/x", "Unsupported URL scheme: ftp"},
  };
  for (const auto& [url, error] : cases) {
    auto r = raw_fetch(url, {}, {});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), error) << url;
  }
}

TEST(BodyLimit, DeclaredAndStreamedBodiesOverTwentyMebibytesAreRefused) {
  HttpServer server([](httplib::Server& s) {
    s.Get("/declared", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(kRawFetchByteLimit + 1, 'x'), "text/plain");
    });
    s.Get("/exact", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(kRawFetchByteLimit, 'x'), "text/plain");
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        static const std::string chunk(65536, 'y');
        return sink.write(chunk.data(), chunk.size());
      });
    });
  });
  auto declared = raw_fetch(server.url("/declared"), {}, {});
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), "Response exceeds the 20971520 byte source limit (declared 20971521 bytes)");
  auto endless = raw_fetch(server.url("/endless"), {}, {});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Response exceeds the 20971520 byte source limit");
  auto exact = raw_fetch(server.url("/exact"), {}, {});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), kRawFetchByteLimit);
}

TEST(Redirects, MoreThanTenHopsFail) {
  HttpServer server([](httplib::Server& s) {
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
      int n = std::stoi(q.matches[1]);
      if (n == 0) r.set_content("arrived", "text/plain");
      else r.set_redirect("/hop/" + std::to_string(n - 1));
    });
  });
  auto ten = raw_fetch(server.url("/hop/10"), {}, {});
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "arrived");
  auto eleven = raw_fetch(server.url("/hop/11"), {}, {});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "HTTP request failed: Number of redirects hit maximum amount");
}

}  // namespace
}  // namespace qm::web_fetch
