// The loopback listener on its own: one request, the fixed page, the delivered values, and a
// port that closes with its owner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent-core/mcp/oauth/callback.h"
#include "agent-core/mcp/oauth/wire.h"
#include "tests/support/wait.h"

namespace qm::mcp::oauth {
namespace {

using namespace std::chrono_literals;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads the whole answer.
std::string exchange(int port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class Listener : public ::testing::Test {
 protected:
  rt::JobGroup jobs;
  std::unique_ptr<CallbackListener> listener = *CallbackListener::start(jobs);
  std::expected<CallbackDelivery, rt::WaitStatus> delivered() {
    return listener->delivery().wait({}, rt::deadline_in(10s));
  }
};

TEST_F(Listener, AnswersTheFixedPageAndDeliversTheDecodedValues) {
  std::string answer = exchange(listener->port(), "GET /callback?code=a%2Fb+c&state=S1&code=second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer, callback_answer(kCallbackPage));
  auto d = delivered();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code, "a/b+c");
  EXPECT_EQ(d->state, "S1");
  EXPECT_FALSE(d->error);
  // One request only: the port is closed once it was served.
  EXPECT_TRUE(test::wait_until([&] { return exchange(listener->port(), "GET / HTTP/1.1\r\n\r\n") == "<refused>"; }, 10s,
                               20ms));
}

TEST_F(Listener, ARefusedAuthorizationIsDeliveredAsSuchWithoutACode) {
  std::string answer = exchange(listener->port(), "GET /callback?error=access_denied&state=S1 HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find("refused (access_denied)"), std::string::npos) << answer;
  auto d = delivered();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code, "");
  EXPECT_EQ(d->error, "access_denied");
}

TEST_F(Listener, DroppingTheOwnerClosesThePortAndTheDelivery) {
  const int port = listener->port();
  auto delivery = listener->delivery();
  // A connection that never sends its request does not keep the port open either.
  const int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  listener.reset();
  EXPECT_TRUE(test::wait_until([&] { return connect_to(port) < 0; }, 10s, 20ms));
  auto d = delivery.wait({}, rt::deadline_in(10s));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), rt::WaitStatus::Closed);
  ::close(silent);
}

}  // namespace
}  // namespace qm::mcp::oauth
