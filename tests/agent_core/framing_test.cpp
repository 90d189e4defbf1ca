/*
 * Cuts the same bytes into pieces of several sizes and feeds them to the event-stream and
 * JSON-lines parsers, which must give the same result wherever a cut falls. Size limits are
 * checked as well: feed returns false once one is passed.
 */
#include <gtest/gtest.h>

#include "agent-core/providers/framing.h"

namespace qm::providers {
namespace {

// piece must be above zero or the loop never moves on. The parser is not told that the text ended,
// so an unfinished last event goes unreported.
std::vector<SseEvent> parse(std::string_view text, std::size_t piece) {
  SseParser parser;
  std::vector<SseEvent> out;
  for (std::size_t i = 0; i < text.size(); i += piece)
    EXPECT_TRUE(parser.feed(text.substr(i, piece), [&](const SseEvent& e) { out.push_back(e); }));
  return out;
}

TEST(EventStreamFraming, FieldsLineEndsAndCommentsAtEverySplit) {
  // In one-byte pieces each \r\n arrives in two feeds and still has to count as one line end. A
  // bare data field gives an event with empty data, an event name without data gives none.
  const std::string text =
      ": keep-alive comment\n"
      "event: first\r\n"
      "data: line one\r"
      "data:line two\n"
      "id: 7\n"
      "retry: 1000\n"
      "unknown field\n"
      "\r\n"
      "data\n"
      "\n"
      "event: ignored-without-data\n"
      "\n"
      "data: {\"x\": \"a: b\"}\n"
      "\n"
      "data: incomplete at the end";
  for (std::size_t piece : {1u, 2u, 3u, 5u, 8u, 1000u}) {
    SCOPED_TRACE(piece);
    auto events = parse(text, piece);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, "first");
    EXPECT_EQ(events[0].data, "line one\nline two");
    EXPECT_EQ(events[0].id, "7");
    EXPECT_EQ(events[1].event, "");
    EXPECT_EQ(events[1].data, "");
    EXPECT_EQ(events[2].data, "{\"x\": \"a: b\"}");
  }
}

TEST(EventStreamFraming, AnEventBeyondTheLimitStopsTheParser) {
  SseParser parser(64);
  int events = 0;
  auto sink = [&](const SseEvent&) { ++events; };
  EXPECT_TRUE(parser.feed("data: short\n\n", sink));
  EXPECT_FALSE(parser.feed("data: " + std::string(100, 'x'), sink));
  // Each line is 16 characters, well under 64, so the refusal shows that the limit covers all
  // lines gathered for one unfinished event.
  SseParser many_lines(64);
  bool ok = true;
  for (int i = 0; i < 20 && ok; ++i) ok = many_lines.feed("data: 0123456789\n", sink);
  EXPECT_FALSE(ok);
  EXPECT_EQ(events, 1);
}

TEST(JsonLinesFraming, LinesSplitAnywhereAndALastLineWithoutNewline) {
  const std::string text = "{\"a\":1}\r\n\n  \n{\"b\":2}\n{\"c\":3}";
  for (std::size_t piece : {1u, 4u, 100u}) {
    NdjsonParser parser;
    std::vector<std::string> lines;
    auto sink = [&](std::string_view l) { lines.emplace_back(l); };
    for (std::size_t i = 0; i < text.size(); i += piece) ASSERT_TRUE(parser.feed(text.substr(i, piece), sink));
    // The third line has no newline, so it comes out here.
    parser.finish(sink);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  }
}

}  // namespace
}  // namespace qm::providers
