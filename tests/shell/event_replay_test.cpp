// The memory of recent events that a resuming event stream is served from.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/event_replay.h"

using qm::shell::EventReplay;
using qm::shell::SharedFrame;

namespace {

// Records frames named by their number ("<1>", "<2>", ...), padded to `size` bytes.
void fill_replay(EventReplay& r, int n, std::size_t size = 3, std::optional<std::string> page = std::nullopt) {
  for (int i = 0; i < n; ++i) {
    std::string id = r.next_id();
    std::string frame = "<" + id.substr(id.find('-') + 1) + ">";
    frame.resize(std::max(size, frame.size()), '.');
    r.record(frame, page);
  }
}

TEST(EventReplay, ResumesWithWhatCameAfterTheIdInOrder) {
  EventReplay r("run");
  EXPECT_EQ(r.current_id(), "run-0");
  EXPECT_EQ(r.next_id(), "run-1");
  fill_replay(r, 4);
  EXPECT_EQ(r.current_id(), "run-4");
  EXPECT_EQ(r.since("run-0", ""), "<1><2><3><4>");
  EXPECT_EQ(r.since("run-2", "p"), "<3><4>");
  EXPECT_EQ(r.since("run-4", ""), "");
}

TEST(EventReplay, IdsItCannotResumeFromAreGaps) {
  EventReplay r("abc");
  fill_replay(r, 3);
  for (const char* id : {"", "abc", "abc-", "abc-4", "abc-99999999999999999999", "abc--1", "abc-1x",
                         "abc-+1", " abc-1", "ab-1", "abcd-1", "xyz-1", "1"}) {
    EXPECT_FALSE(r.since(id, "").has_value()) << id;
  }
}

TEST(EventReplay, EventsLetGoForTheBoundsMakeOlderIdsGaps) {
  struct Case {
    const char* name;
    std::size_t max_events, max_bytes, frame_size;
    int records;
    const char* oldest_resumable;  // and every later id
    const char* from_there;
  };
  const Case cases[] = {
      {"by count", 3, 1000, 3, 5, "r-2", "<3><4><5>"},
      {"by bytes", 100, 25, 10, 5, "r-3", "<4>.......<5>......."},
      {"nothing kept", 0, 1000, 3, 2, "r-2", ""},
  };
  for (const auto& c : cases) {
    EventReplay r("r", c.max_events, c.max_bytes);
    fill_replay(r, c.records, c.frame_size);
    EXPECT_LE(r.kept_bytes(), c.max_bytes) << c.name;
    EXPECT_LE(r.kept_events(), c.max_events) << c.name;
    const int oldest = std::stoi(std::string(c.oldest_resumable).substr(2));
    for (int i = 0; i < oldest; ++i)
      EXPECT_FALSE(r.since("r-" + std::to_string(i), "").has_value()) << c.name << " r-" << i;
    EXPECT_EQ(r.since(c.oldest_resumable, ""), c.from_there) << c.name;
  }
}

TEST(EventReplay, AnEventLargerThanTheByteBoundIsAGapForWhoeverMissedIt) {
  // Given whole, or counted without its text once keeps() has said no (the sender handed the
  // text to a stream instead).
  for (const bool given : {true, false}) {
    EventReplay r("r", 100, 20);
    fill_replay(r, 1);
    EXPECT_TRUE(r.keeps(20));
    EXPECT_FALSE(r.keeps(21));
    if (given) fill_replay(r, 1, 21);  // r-2, delivered live only
    else r.record_unkept();
    fill_replay(r, 1);
    EXPECT_FALSE(r.since("r-0", "").has_value()) << given;
    EXPECT_FALSE(r.since("r-1", "").has_value()) << given;
    EXPECT_EQ(r.since("r-2", ""), "<3>") << given;
    EXPECT_EQ(r.kept_events(), 1u) << given;
  }
  EXPECT_FALSE(EventReplay("r", 0, 20).keeps(1));
}

TEST(EventReplay, AnEventForOnePageIsReplayedToThatPageOnly) {
  EventReplay r("r");
  fill_replay(r, 1);
  fill_replay(r, 1, 3, "p");
  fill_replay(r, 1, 3, "q");
  fill_replay(r, 1, 3, "");
  fill_replay(r, 1);
  EXPECT_EQ(r.since("r-0", "p"), "<1><2><5>");
  EXPECT_EQ(r.since("r-0", "q"), "<1><3><5>");
  EXPECT_EQ(r.since("r-0", ""), "<1><4><5>");
}

// Fifty readers resuming across a long frame (a saved reply can be as long as the answer) are
// served the very buffer kept here, which the live streams it went to hold too: it is there
// once, however many resume at once.
TEST(EventReplay, ResumingReadersShareTheKeptFramesInsteadOfCopyingThem) {
  EventReplay r("r");
  fill_replay(r, 1);
  const auto reply = std::make_shared<const std::string>(std::string(6 << 20, 'x'));
  r.record(reply);
  fill_replay(r, 1);
  std::vector<std::vector<SharedFrame>> readers;
  for (int i = 0; i < 50; ++i) {
    auto frames = r.frames_since("r-0", "");
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ((*frames)[1].get(), reply.get()) << "reader " << i << " got a copy";
    readers.push_back(std::move(*frames));
  }
  // This test's handle, the memory's and one for each reader.
  EXPECT_EQ(reply.use_count(), 52);
  EXPECT_EQ(r.kept_bytes(), reply->size() + 6);
  // A reader sends what since() gives, in order.
  std::string sent;
  for (const SharedFrame& f : readers[0]) sent += *f;
  EXPECT_EQ(sent, r.since("r-0", ""));
  // Let go of by the memory, a frame stays whole for the readers still sending it.
  fill_replay(r, 1, EventReplay::kDefaultMaxBytes);
  EXPECT_EQ(r.kept_events(), 1u);
  EXPECT_EQ(reply.use_count(), 51);
  EXPECT_EQ(*readers[49][1], *reply);
}

}  // namespace
