#include "platform/shell/wvf_deliveries.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qm::shell;
using namespace std::chrono_literals;

namespace {

TEST(WvfDeliveries, EachDeliveryReachesOnlyItsOwnWaiter) {
  WvfDeliveries board;
  auto a = board.expect();
  auto b = board.expect();
  EXPECT_NE(a->token(), b->token());
  EXPECT_EQ(a->token().size(), 43u);

  struct Case {
    std::string uri;
    std::string answer;
  };
  const Case cases[] = {
      {"quillmere-wvf://localhost/", "unknown delivery"},
      {"quillmere-wvf://localhost/" + a->token().substr(0, 42), "unknown delivery"},
      {"quillmere-wvf://localhost/x" + a->token(), "unknown delivery"},
      {WvfDeliveries::address(a->token()) + "?from=page", "ok"},
      {WvfDeliveries::address(a->token()), "unknown delivery"},  // used up
  };
  std::string body = "page-a";
  for (const auto& c : cases) EXPECT_EQ(board.deliver(c.uri, body), c.answer) << c.uri;
  EXPECT_EQ(a->wait(1s), "page-a");

  // Nothing of a's reached b: b's token still takes its one delivery, and the body b gets is
  // its own, delivered later from another thread while b waits.
  std::string answer;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    answer = board.deliver(WvfDeliveries::address(b->token()), "page-b");
  });
  EXPECT_EQ(b->wait(5s), "page-b");
  t.join();
  EXPECT_EQ(answer, "ok");
}

TEST(WvfDeliveries, AnAbandonedSlotTakesNoDelivery) {
  WvfDeliveries board;
  std::string token;
  {
    auto w = board.expect();
    token = w->token();
  }
  EXPECT_EQ(board.deliver(WvfDeliveries::address(token), "late"), "unknown delivery");
}

}  // namespace

namespace {

TEST(WvfDeliveries, ABodyOverTwentyMebibytesIsRefusedAndEndsTheWait) {
  WvfDeliveries board;
  auto big = board.expect();
  EXPECT_EQ(board.deliver(WvfDeliveries::address(big->token()), std::string(WvfDeliveries::kBodyLimit + 1, 'x')),
            "body too large");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(big->wait(30s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the waiter is told at once, not at its time limit";
  EXPECT_EQ(board.deliver(WvfDeliveries::address(big->token()), "small"), "unknown delivery") << "the token is used up";

  auto exact = board.expect();
  EXPECT_EQ(board.deliver(WvfDeliveries::address(exact->token()), std::string(WvfDeliveries::kBodyLimit, 'y')), "ok");
  auto got = exact->wait(1s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), WvfDeliveries::kBodyLimit);
}

}  // namespace
