// The search answer written as text is the text the tree of the same answer dumps, and a text
// that is not UTF-8 leaves it to the tree (whose dump reports it).

#include <gtest/gtest.h>

#include "src/commands/search/search.h"

namespace qm::commands {
namespace {

TEST(SearchAnswerText, WritesWhatTheTreeDumps) {
  ChatSearchResults full;
  full.messages.push_back({"m1", "c1", std::string("Title \"q\" \\ \x01 中文"), "assistant",
                           "a <mark>hit</mark>\n\ttab \xF0\x9F\x98\x80", "2026-01-01T00:00:00.000000000+00:00"});
  full.messages.push_back({"m2", "", std::nullopt, "user", "", "2026-01-02T00:00:00.000000000+00:00"});
  full.conversations.push_back({"c1", "Title", "2026-01-03T00:00:00.000000000+00:00", std::nullopt});
  full.conversations.push_back({"c2", "\x7f control \x1f", "2026-01-04", std::string("last\r\nline")});
  full.total_message_count = 2;

  ChatSearchResults empty;
  for (double ms : {0.0, 0.1, 12.5, 1e-05, 1234567.891, 3.0}) {
    for (ChatSearchResults* r : {&full, &empty}) {
      r->search_time_ms = ms;
      auto text = r->to_json_text();
      ASSERT_TRUE(text) << ms;
      EXPECT_EQ(*text, r->to_json().dump()) << ms;
    }
  }
}

TEST(SearchAnswerText, TextThatIsNotUtf8IsLeftToTheTree) {
  for (int field = 0; field < 3; ++field) {
    ChatSearchResults r;
    r.messages.push_back({"m1", "c1", "t", "user", "ok", "now"});
    r.conversations.push_back({"c1", "t", "now", std::nullopt});
    const std::string bad = "cut \xE4\xB8";  // a character's first two bytes only
    if (field == 0) r.messages[0].content_snippet = bad;
    if (field == 1) r.messages[0].conversation_title = bad;
    if (field == 2) r.conversations[0].last_message = bad;
    EXPECT_FALSE(r.to_json_text()) << field;
    EXPECT_THROW(r.to_json().dump(), nlohmann::json::type_error) << field;
  }
}

}  // namespace
}  // namespace qm::commands
