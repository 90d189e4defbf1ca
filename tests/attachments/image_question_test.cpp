// An image question to a vision model that never answers: a stopped turn ends it at once, and
// its own time limit ends it with a result that says so.

#include <gtest/gtest.h>

#include <future>

#include "src/llm/tools/read_tool_factory.h"
#include "tests/support/silent_server.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

providers::ModelChoice silent_model(const test::SilentServer& server) {
  return {"lmstudio", "vision", std::nullopt, server.url() + "/v1", std::nullopt};
}

TEST(ImageQuestion, AStopEndsAPendingQuestionAtOnce) {
  test::SilentServer server;
  llm::ImageQuestioner questioner(silent_model(server));  // the 120 s limit
  rt::CancellationToken turn;
  auto asked = std::async(std::launch::async, [&] {
    return questioner.ask_about_image("\x89PNG", "image/png", "What is this?", turn);
  });
  ASSERT_TRUE(server.connected.wait(rt::CancellationToken(), rt::deadline_in(30s))) << "the request went out";
  turn.cancel();
  // Well below the limit: a question that ignored the stop would run for 120 s.
  ASSERT_EQ(asked.wait_for(60s), std::future_status::ready);
  auto answer = asked.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the image question was stopped");
  EXPECT_TRUE(server.disconnected.wait(rt::CancellationToken(), rt::deadline_in(30s))) << "the connection is closed";
}

TEST(ImageQuestion, TheTimeLimitEndsAQuestionAndSaysSo) {
  test::SilentServer server;
  llm::ImageQuestioner questioner(silent_model(server), 1s);
  auto answer = questioner.ask_about_image("\x89PNG", "image/png", "What is this?", rt::CancellationToken());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the vision model did not answer within 1 s");
  EXPECT_TRUE(server.connected.is_set());
  EXPECT_EQ(llm::kImageQuestionTimeLimit, 120s);
}

}  // namespace
}  // namespace qm
