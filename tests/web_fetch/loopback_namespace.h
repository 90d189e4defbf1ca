#pragma once
// Whether this test runs in the network namespace of loopback_only.sh: only a loopback
// device, which also carries a public-range address (198.51.100.7) for a test's "public" site.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qm::web_fetch_test {

inline constexpr const char* kPublicAddress = "198.51.100.7";

// True when the public-range address is ours to bind, which it is only in that namespace.
inline bool in_loopback_namespace() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, kPublicAddress, &a.sin_addr);
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace qm::web_fetch_test

#define NEED_LOOPBACK_NAMESPACE()                                                                         \
  if (!::qm::web_fetch_test::in_loopback_namespace())                                                     \
  GTEST_SKIP() << "needs the loopback-only network namespace that tests/web_fetch/loopback_only.sh sets " \
                  "up (unshare -n); this run has none"
