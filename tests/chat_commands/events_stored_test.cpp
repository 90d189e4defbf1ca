// A sent turn's events wait for its user message to be stored: nothing reaches the interface
// before, everything after, in order; nothing at all when the message could not be stored.

#include <gtest/gtest.h>

#include <thread>

#include "src/chat/prepare/background.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

using chat::events_once_stored;

struct Gate {
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  rt::OneShot<bool> stored;
  Gate() { app->events = events; }
  std::size_t seen() {
    std::lock_guard lock(events->mu);
    return events->got.size();
  }
};

TEST(TurnEventsStored, HeldUntilTheMessageIsStoredThenPassedInOrder) {
  Gate g;
  EventSink sink = events_once_stored(g.stored, g.app, rt::CancellationToken());
  std::jthread streamer([&] {
    sink("chat-stream", R"({"content":"a"})");
    sink("chat-stream", R"({"content":"b"})");
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g.seen(), 0u) << "an event went out before the message was stored";
  g.stored.set(true);
  streamer.join();
  sink("chat-complete", "{}");
  std::lock_guard lock(g.events->mu);
  ASSERT_EQ(g.events->got.size(), 3u);
  EXPECT_EQ(g.events->got[0].second, R"({"content":"a"})");
  EXPECT_EQ(g.events->got[1].second, R"({"content":"b"})");
  EXPECT_EQ(g.events->got[2].first, "chat-complete");
}

// Not stored (the commit failed), the command gave up without a verdict, or the application
// exits while the turn waits: the turn shows nothing.
TEST(TurnEventsStored, NothingShownWithoutTheStoredMessage) {
  for (const char* why : {"failed", "closed", "exit"}) {
    Gate g;
    rt::CancellationToken token;
    const std::string w = why;
    if (w == "failed") g.stored.set(false);
    if (w == "closed") g.stored.close();
    if (w == "exit") token.cancel();
    EventSink sink = events_once_stored(g.stored, g.app, token);
    sink("chat-stream", "{}");
    if (w != "failed") g.stored.set(true);  // a late verdict changes nothing
    sink("chat-stream", "{}");
    EXPECT_EQ(g.seen(), 0u) << why;
  }
}

}  // namespace
}  // namespace qm::chat_test
