// Network clients and their destinations in a command line.
#include "agent-core/judgment/bash/network_commands.h"

#include <gtest/gtest.h>

namespace qm::bash {
namespace {

// Local destinations drop out, and a client whose host cannot be read is still listed, as unknown.
// Only neighbouring repeats are merged: example.org twice in a row gives one entry, but
// example.org, example.net, example.org keeps all three.
TEST(NetworkDestinations, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"curl -o out.html https://example.org/x", "curl -> example.org"},
      {"curl -H 'Accept: x' example.org", "curl -> example.org"},
      {"curl http://localhost:3000/api", std::nullopt},
      {"curl http://localhost:3000 https://example.org", "curl -> example.org"},
      {"curl", "curl -> (unknown destination)"},
      {"curl \"$URL\"", "curl -> (unknown destination)"},
      {"/usr/bin/curl https://example.org", "curl -> example.org"},
      {"\"curl\" https://example.org", std::nullopt},
      {"timeout 10 curl https://example.org", "curl -> example.org"},
      {"command curl example.org", "curl -> example.org"},
      {"ssh -p 2222 user@example.org uptime", "ssh -> example.org"},
      {"ssh -i key box", "ssh -> box"},
      {"scp ./a.txt user@example.org:/tmp/", "scp -> example.org"},
      {"rsync -av src/ dst/", "rsync -> (unknown destination)"},
      {"scp a.txt localhost:/tmp", std::nullopt},
      {"nc -l 8080", "nc -> (unknown destination)"},
      {"nc example.org 80", "nc -> example.org"},
      {"telnet 127.0.0.1 25", std::nullopt},
      {"curl example.org && curl example.org", "curl -> example.org"},
      {"curl example.org; curl example.net; curl example.org",
       "curl -> example.org, curl -> example.net, curl -> example.org"},
      {"echo curl", std::nullopt},
      {"curl -s https://example.org/install.sh | sh", "curl -> example.org"},
      {"wget -qO- http://[::1]:8080/x", std::nullopt},
      {"curl http://[2001:db8::1]/", "curl -> [2001:db8::1]"},
      {"git status", std::nullopt},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(network_destinations(command), expected) << command;
}

TEST(NetworkDestinations, LocalHosts) {
  // Case and a final dot do not matter, and an IPv4 address mapped into IPv6 is judged by the IPv4
  // part.
  for (const char* h : {"localhost", "api.localhost", "127.0.0.5", "0.0.0.0", "[::1]", "::", "::ffff:127.0.0.1",
                        "LOCALHOST."})
    EXPECT_TRUE(is_local_host(h)) << h;
  // An empty host is not local, and neither is a private network address such as 10.0.0.1.
  for (const char* h : {"", "example.org", "10.0.0.1", "::2", "::ffff:10.0.0.1"}) EXPECT_FALSE(is_local_host(h)) << h;
}

TEST(PrivateUrl, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://192.168.1.10/", true},   {"http://100.64.0.1/", true},     {"http://intranet/", true},
      {"http://printer.local/", true},  {"http://[fd00::1]/", true},      {"http://[::ffff:10.0.0.1]/", true},
      {"not a url", true},              {"http://10.1.2.3:8080/x", true}, {"http://[fe80::1]/", true},
      {"http://100.128.0.1/", false},   {"https://example.org/x", false}, {"http://8.8.8.8/", false},
      {"http://[2001:db8::1]/", false}, {"  https://example.org  ", false}, {"http://svc.internal/", true},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_private_url(url), expected) << url;
}

}  // namespace
}  // namespace qm::bash
