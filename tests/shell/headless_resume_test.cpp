// An event stream of the headless bridge that breaks and comes back: every event carries an id,
// and a stream that names the last one it got is given what it missed, or told it missed too
// much.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/event_replay.h"
#include "tests/shell/headless_fixture.h"

using qm::shell::testing::RawConn;
using qm::shell::testing::Running;

namespace {

struct SseBlock {
  std::string id, event, data;
};

// The blocks of an event stream's body, as far as it has come whole.
std::vector<SseBlock> sse_blocks(const std::string& received) {
  std::vector<SseBlock> out;
  std::size_t pos = received.find("\r\n\r\n");
  if (pos == std::string::npos) return out;
  pos += 4;
  for (std::size_t end; (end = received.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
    SseBlock b;
    std::size_t at = pos;
    while (at < end) {
      std::size_t nl = std::min(received.find('\n', at), end);
      std::string_view line(received.data() + at, nl - at);
      if (line.starts_with("id: ")) b.id = line.substr(4);
      else if (line.starts_with("event: ")) b.event = line.substr(7);
      else if (line.starts_with("data: ")) b.data = line.substr(6);
      at = nl + 1;
    }
    if (!b.id.empty() || !b.event.empty()) out.push_back(std::move(b));
  }
  return out;
}

// An event stream opened by hand (HTTP/1.0, so its body comes as it is sent); closing it is a
// dropped connection.
struct ResumeStream {
  RawConn conn;
  ResumeStream(const Running& r, const std::string& last_event_id = "", const std::string& page = "me",
         bool token = true)
      : conn(r.port) {
    std::string req = "GET /events?" + (token ? "token=" + r.token + "&" : std::string()) + "page=" + page +
                      " HTTP/1.0\r\nHost: " + r.host() + "\r\n";
    if (!last_event_id.empty()) req += "Last-Event-ID: " + last_event_id + "\r\n";
    conn.send(req + "\r\n");
    // Once its head has come, the stream is a listener: what is emitted from then on reaches it.
    conn.read_until("\r\n\r\n");
  }
  // The events so far, once one named `until` has come (empty when it does not come).
  std::vector<SseBlock> until(const std::string& event) {
    // Every caller waits for an event that the test emitted.
    if (!conn.read_until("event: " + event + "\n")) return {};
    if (!conn.read_until("\n\n", std::chrono::seconds(5))) return {};
    return sse_blocks(conn.received());
  }
  std::vector<std::string> names(const std::string& last) {
    std::vector<std::string> out;
    for (const auto& b : until(last))
      if (!b.event.empty()) out.push_back(b.event);
    return out;
  }
};

TEST(HeadlessResume, AStreamThatComesBackGetsWhatItMissedInOrderAndThenTheLiveEvents) {
  Running r;
  std::string last;
  {
    ResumeStream a(r);
    ASSERT_TRUE(a.conn.read_until(": open\n\n"));
    r.shell->emit("one", "1");
    r.shell->emit("two", "2");
    auto seen = a.until("two");
    ASSERT_EQ(seen.size(), 3u);  // the opening position, then the two events
    EXPECT_TRUE(seen[0].event.empty());
    EXPECT_EQ(seen[1].event, "one");
    last = seen[2].id;
    // The ids name the run and count up.
    EXPECT_NE(seen[0].id, seen[1].id);
    EXPECT_EQ(seen[1].id.substr(0, seen[1].id.find('-')), last.substr(0, last.find('-')));
  }
  // While no stream is open: events for every page, one for another page, one for this one.
  r.shell->emit("three", "3");
  r.shell->emit_to_page("other", "theirs", "0");
  r.shell->emit_to_page("me", "mine", "4");
  r.shell->emit("five", "{\n\"n\": 5\n}");

  ResumeStream b(r, last);
  ASSERT_TRUE(b.conn.read_until("event: five\n"));
  r.shell->emit("six", "6");
  EXPECT_EQ(b.names("six"), (std::vector<std::string>{"three", "mine", "five", "six"}));
  auto got = b.until("six");
  EXPECT_EQ(got[2].data, "}");  // a payload of several lines comes back as it went
  EXPECT_EQ(b.conn.received().find("event: one"), std::string::npos);

  // A stream that resumes from the newest id it got finds nothing missed.
  ResumeStream c(r, got.back().id);
  r.shell->emit("seven", "7");
  EXPECT_EQ(c.names("seven"), (std::vector<std::string>{"seven"}));

  // A stream that names no page gets the events for every page only, and one opened fresh
  // gets no old events.
  ResumeStream d(r, last, "");
  ResumeStream e(r);
  ASSERT_TRUE(e.conn.read_until(": open\n\n"));
  r.shell->emit("eight", "8");
  EXPECT_EQ(d.names("eight"), (std::vector<std::string>{"three", "five", "six", "seven", "eight"}));
  EXPECT_EQ(e.names("eight"), (std::vector<std::string>{"eight"}));
}

TEST(HeadlessResume, AnIdItCannotResumeFromGetsOneEventSayingSoThenTheLiveEvents) {
  Running earlier, r;
  std::string of_earlier_run, newest;
  {
    ResumeStream a(earlier);
    earlier.shell->emit("one", "1");
    of_earlier_run = a.until("one").back().id;
    ResumeStream b(r);
    r.shell->emit("one", "1");
    r.shell->emit("two", "2");
    newest = b.until("two").back().id;
  }
  const std::string run = newest.substr(0, newest.find('-'));
  for (const std::string& id : {of_earlier_run, run + "-1000", run + "-x", std::string("garbage")}) {
    ResumeStream s(r, id);
    ASSERT_TRUE(s.conn.read_until("event: events-missed\n")) << id;
    r.shell->emit("live", "\"" + id + "\"");
    auto got = s.until("live");
    ASSERT_EQ(got.size(), 2u) << id;
    EXPECT_EQ(got[0].event, "events-missed");
    EXPECT_EQ(got[0].data, "{}");
    // It carries the position it starts from, so that the next resume misses nothing.
    EXPECT_EQ(got[0].id, newest) << id;
    EXPECT_EQ(got[1].data, "\"" + id + "\"");
    newest = got[1].id;
  }
  // The header does not stand in for the token.
  ResumeStream refused(r, newest, "me", false);
  ASSERT_TRUE(refused.conn.closed_by_peer());
  EXPECT_TRUE(refused.conn.received().starts_with("HTTP/1.1 401") ||
              refused.conn.received().starts_with("HTTP/1.0 401"))
      << refused.conn.received();
}

// A long event (a saved reply's, larger than the replay memory keeps) goes to every stream of
// its page whole and in order, also while earlier events still wait to be sent; a resume from
// before it is a gap, one from it misses nothing.
TEST(HeadlessResume, ALongEventReachesEveryStreamWholeInOrderAndIsAGapForAResumeFromBeforeIt) {
  Running r;
  ResumeStream a(r), b(r);
  // Digits that show any byte out of place.
  const auto text = [](std::size_t n, std::size_t seed) {
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + seed) % 10);
    return s + "\"";
  };
  // Neither stream reads yet: the first event fills their sockets and the rest waits.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"first", text(std::size_t{6} << 20, 1)}, {"small", "2"}, {"long", text(std::size_t{9} << 20, 3)}, {"after", "4"}};
  for (const auto& [event, data] : sent) r.shell->emit(event, data);
  std::vector<SseBlock> got;
  for (ResumeStream* s : {&a, &b}) {
    got.clear();
    for (auto& block : s->until("after"))
      if (!block.event.empty()) got.push_back(std::move(block));
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].event, sent[i].first);
      EXPECT_TRUE(got[i].data == sent[i].second) << sent[i].first;
    }
  }
  ResumeStream before(r, got[1].id);
  ASSERT_TRUE(before.conn.read_until("event: events-missed\n"));
  ResumeStream from(r, got[2].id);
  r.shell->emit("live", "5");
  EXPECT_EQ(from.names("live"), (std::vector<std::string>{"after", "live"}));
}

}  // namespace
