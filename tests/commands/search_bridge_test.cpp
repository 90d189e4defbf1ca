// search_chat_history through the headless bridge: ranked message hits with excerpts, title
// matches, paging, and query syntax that falls back to plain words when incomplete.

#include <gtest/gtest.h>

#include "tests/commands/bridge.h"

namespace qm::testing {
namespace {

// The answer itself, for tests that read hits. Where a test needs the status it uses b.call, and
// where it expects an error text it uses b.err.
json search(Bridge& b, json args) { return b.ok("search_chat_history", args); }

// Bridge::get() hands back a reference, not a fresh object, and the hit counts are exact. They
// hold while the searched word occurs in no other stored message, so a new test should bring a
// word of its own.
TEST(SearchCommands, LatinAndChineseHitsWithMarkedExcerpts) {
  auto& b = Bridge::get();
  std::string c = b.conversation("Search Latin");
  std::string m = b.message(c, "intro\nThe **zebrafish** swims\nend")["id"];
  auto r = search(b, {{"query", "Zebrafish"}});
  ASSERT_EQ(r["messages"].size(), 1u) << r;
  auto hit = r["messages"][0];
  EXPECT_EQ(hit["message_id"], m);
  EXPECT_EQ(hit["conversation_id"], c);
  EXPECT_EQ(hit["conversation_title"], "Search Latin");
  EXPECT_EQ(hit["sender_type"], "user");
  // The excerpt is the message without its Markdown stars but with its line breaks. The mark
  // surrounds the word as the message spells it, so the query "Zebrafish" still gives "zebrafish".
  EXPECT_EQ(hit["content_snippet"], "intro\nThe <mark>zebrafish</mark> swims\nend");
  EXPECT_EQ(r["total_message_count"], 1);
  // An integer JSON number would fail here, so a time of whole milliseconds has to stay a float.
  EXPECT_TRUE(r["search_time_ms"].is_number_float());

  std::string zh = b.conversation("中文");
  b.message(zh, "今天我们讨论机器学习的应用");
  auto z = search(b, {{"query", "机器学习"}});
  ASSERT_EQ(z["messages"].size(), 1u) << z;
  std::string snippet = z["messages"][0]["content_snippet"];
  // The four-character query is marked as two words of two characters, each in its own mark.
  // Looking for them separately leaves open what stands between them.
  EXPECT_NE(snippet.find("<mark>机器</mark>"), std::string::npos) << snippet;
  EXPECT_NE(snippet.find("<mark>学习</mark>"), std::string::npos) << snippet;
  // This matches the title: the chat's one message does not contain 中文, so the hit comes under
  // conversations.
  EXPECT_EQ(search(b, {{"query", "中文"}})["conversations"][0]["id"], zh);
}

TEST(SearchCommands, IncompleteSyntaxSearchesPlainWords) {
  auto& b = Bridge::get();
  std::string c = b.conversation("Syntax");
  b.message(c, "hello, world: NOT a \"quoted\" thing*");
  for (const char* q : {"hello, world", "\"unbalanced", "NOT", "world*", "content:hello", "AND OR NEAR(",
                        "\"quoted\"", "(", "^hello", "-world"}) {
    // These queries need only answer 200, whatever they find. The status and value are printed
    // with the query so that a failure names its case.
    auto a = b.call("search_chat_history", {{"query", q}});
    EXPECT_EQ(a.status, 200) << q << " " << a.value;
  }
  // The stored message holds hello, world and NOT as words, so both queries find it once read as
  // plain text.
  EXPECT_EQ(search(b, {{"query", "hello, world"}})["messages"].size(), 1u);
  EXPECT_EQ(search(b, {{"query", "NOT"}})["messages"].size(), 1u);
  EXPECT_EQ(search(b, {{"query", "hello missingword"}})["messages"].size(), 0u);  // every word must occur

  // A complete expression is searched as query syntax; text that is not one (an open quote,
  // an operator at an end) has its words searched as plain text instead of finding nothing.
  b.message(c, "the quokka and the wombat");
  // The hits are counted over all stored messages, so another message with these words would
  // change the expected numbers.
  struct Case {
    const char* query;
    std::size_t hits;
  };
  // Several cases tell the two readings apart. As plain words "quokka OR zebrafishless" would find
  // 0, since one word is missing, and "quok*" would find no whole word. The closed phrase "wombat
  // quokka" gives 0 because of its order, while the open quote before quokka wombat gives 1
  // although "and the" stands between the words.
  for (const Case& t : std::vector<Case>{{"quokka AND", 1},
                                         {"OR quokka", 0},  // "or" is a word of neither message
                                         {"\"quokka wombat", 1},
                                         {"quokka wombat\"", 1},
                                         {"(quokka", 1},
                                         {"quokka OR zebrafishless", 1},
                                         {"quok*", 1},
                                         {"quokka NOT wombat", 0},
                                         {"\"wombat quokka\"", 0},
                                         {"\"the wombat\"", 1}}) {
    auto r = b.call("search_chat_history", {{"query", t.query}});
    EXPECT_EQ(r.status, 200) << t.query << " " << r.value;
    EXPECT_EQ(r.value["messages"].size(), t.hits) << t.query << " " << r.value;
  }
  auto blank = search(b, {{"query", "   "}});
  EXPECT_EQ(blank["messages"], json::array());
  EXPECT_EQ(blank["conversations"], json::array());
  EXPECT_EQ(blank["total_message_count"], 0);
}

TEST(SearchCommands, PagingTitlesAndDeletedConversations) {
  auto& b = Bridge::get();
  std::string c = b.conversation("Paging");
  for (int i = 0; i < 12; ++i) b.message(c, "pagingword number " + std::to_string(i));
  // A limit above the twelve messages gives the full ranked list, against which the page below is
  // compared.
  auto all = search(b, {{"query", "pagingword"}, {"limit", 100}});
  EXPECT_EQ(all["messages"].size(), 12u);
  EXPECT_EQ(search(b, {{"query", "pagingword"}})["messages"].size(), 12u);
  auto page = search(b, {{"query", "pagingword"}, {"limit", 5}, {"offset", 5}});
  ASSERT_EQ(page["messages"].size(), 5u);
  // With offset 5 the page starts at the sixth hit of the full list. The messages differ only in
  // their number, so the order of near-equal hits has to be the same from one call to the next.
  EXPECT_EQ(page["messages"][0], all["messages"][5]);
  // The total is the number of hits on this page, 5, and not the 12 that match.
  EXPECT_EQ(page["total_message_count"], 5);
  // A negative limit is accepted and does not cut the list below twelve.
  EXPECT_EQ(search(b, {{"query", "pagingword"}, {"limit", -1}})["messages"].size(), 12u);
  EXPECT_EQ(b.err("search_chat_history", {{"query", "x"}, {"limit", 1.5}}),
            "invalid args `limit` for command `search_chat_history`: invalid type: floating point `1.5`, expected i64");

  std::string t1 = b.conversation("Budget 50 and more");
  std::string t2 = b.conversation("budget report");
  b.message(t2, "old");
  b.message(t2, "latest words");
  // The spaces around the query and the capital in "Budget 50 and more" make no difference to the
  // title search.
  auto titles = search(b, {{"query", " budget "}})["conversations"];
  ASSERT_EQ(titles.size(), 2u);
  // The conversation with the newer activity comes first and shows the later of its two messages.
  // The other has no message, so its last_message is null.
  EXPECT_EQ(titles[0]["id"], t2);
  EXPECT_EQ(titles[0]["last_message"], "latest words");
  EXPECT_TRUE(titles[1]["last_message"].is_null());
  // The title holds 50 but no percent sign, so the query cannot have been matched as one literal
  // string.
  EXPECT_EQ(search(b, {{"query", "50%"}})["conversations"][0]["id"], t1);

  std::string gone = b.conversation("Gone");
  b.message(gone, "vanishingword");
  // A message created without a conversation stays searchable, with an empty conversation_id and a
  // null title. The one whose conversation is deleted drops out.
  auto orphan = b.ok("create_message", {{"req", {{"sender_type", "user"}, {"content", "vanishingword alone"}}}});
  b.ok("delete_conversation", {{"id", gone}});
  auto hits = search(b, {{"query", "vanishingword"}})["messages"];
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["message_id"], orphan["id"]);
  EXPECT_EQ(hits[0]["conversation_id"], "");
  EXPECT_TRUE(hits[0]["conversation_title"].is_null());
}

// A count bound asks for the number of matches alone: counted over the same hits the pages
// show, stopped at the bound, with no hits and no title search in the answer.
TEST(SearchCommands, CountLimitCountsTheMatchesAlone) {
  auto& b = Bridge::get();
  std::string c = b.conversation("Countword chat");
  for (int i = 0; i < 7; ++i) b.message(c, "countword " + std::to_string(i));
  std::string gone = b.conversation("Countword gone");
  b.message(gone, "countword of a deleted chat");
  b.ok("delete_conversation", {{"id", gone}});
  // This is the newest message of the chat, so deleting from it on leaves the seven before it.
  std::string deleted = b.message(c, "countword deleted")["id"];
  b.ok("delete_messages_from", {{"conversationId", c}, {"messageId", deleted}});

  struct Case {
    json bound;
    std::int64_t count;
    bool bounded;
  };
  // Bounded means that more matches exist than the bound let through. With seven matches a bound
  // of 3 is bounded, a bound of 7 is not, and a bound of 0 counts nothing yet is bounded.
  for (const Case& t : std::vector<Case>{{3, 3, true}, {7, 7, false}, {1000, 7, false}, {0, 0, true}}) {
    auto r = search(b, {{"query", "countword"}, {"countLimit", t.bound}});
    EXPECT_EQ(r["messages"], json::array()) << r;
    EXPECT_EQ(r["conversations"], json::array()) << r;  // the title matches, but is not searched
    EXPECT_EQ(r["total_message_count"], 0) << r;
    EXPECT_EQ(r["match_count"], t.count) << t.bound << " " << r;
    EXPECT_EQ(r["match_count_bounded"], t.bounded) << t.bound << " " << r;
    EXPECT_TRUE(r["search_time_ms"].is_number_float());
  }
  auto page = search(b, {{"query", "countword"}});
  EXPECT_EQ(page["messages"].size(), 7u);
  EXPECT_FALSE(page.contains("match_count")) << page;
  auto blank = search(b, {{"query", "  "}, {"countLimit", 10}});
  EXPECT_EQ(blank["match_count"], 0);
  // No match is left out for a blank query, so the count of 0 is not a bounded one, unlike the 0
  // above.
  EXPECT_EQ(blank["match_count_bounded"], false);
  // rfind with position 0 gives 0 only when the text starts with this prefix, so the rest of the
  // message is left open.
  EXPECT_EQ(b.err("search_chat_history", {{"query", "x"}, {"countLimit", "ten"}}).rfind("invalid args `countLimit`", 0), 0u);
}

}  // namespace
}  // namespace qm::testing
