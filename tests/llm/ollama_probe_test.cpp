// The start-up probe of a local Ollama server that accepts and never answers: its own time
// limit ends the wait, and cancelling the token (exit) ends it at once and drops the request.

#include <gtest/gtest.h>

#include <future>

#include "src/db/seed/ollama_discovery.h"
#include "tests/support/app_jobs.h"
#include "tests/support/silent_server.h"

namespace qm::seed {
namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 20s;

TEST(OllamaProbe, ExitCancelsAProbeThatWaitsAndItsRequestIsDropped) {
  test::SilentServer server;
  rt::CancellationToken exit;
  auto probe = std::async(std::launch::async, [&] { return fetch_ollama_model_list(server.url(), 1h, exit); });
  ASSERT_TRUE(server.connected.wait(rt::CancellationToken(), rt::deadline_in(kBound)));
  exit.cancel();
  ASSERT_EQ(probe.wait_for(kBound), std::future_status::ready);
  auto list = probe.get();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "error sending request for url (" + server.url() +
                              "/api/tags): cancelled, the application is exiting");
  EXPECT_TRUE(server.disconnected.wait(rt::CancellationToken(), rt::deadline_in(kBound)))
      << "the request job was left waiting on the server";
  EXPECT_TRUE(test::wait_for_app_jobs());  // the request ran as a job of the application's group
}

TEST(OllamaProbe, TheTimeLimitEndsTheWaitAndTheRequest) {
  test::SilentServer server;
  auto list = fetch_ollama_model_list(server.url(), 300ms, rt::CancellationToken());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "error sending request for url (" + server.url() + "/api/tags): no answer within 300 ms");
  EXPECT_TRUE(server.disconnected.wait(rt::CancellationToken(), rt::deadline_in(kBound)));
  EXPECT_TRUE(test::wait_for_app_jobs());  // the request ran as a job of the application's group
}

}  // namespace
}  // namespace qm::seed
