// Web search through the real program's headless bridge: the engines' result pages come from a
// local server (the test search origin), the model from a fake provider. The three commands,
// a turn with search on (its events, rows and the results in the model's request), the
// fallback when the small model gives no decision, and the model's own web_search tool.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/web_fetch/tiers.h"
#include "src/web_search/engines.h"
#include "src/web_search/search.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/event_stream.h"
#include "tests/support/http_server.h"
#include "tests/web_search/fake_engines.h"

namespace qm::library_test {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;

using web_search_test::Engines;

// Message content is either a plain string or an array of parts. Parts without a text field are
// skipped and the others are joined with no separator.
std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

// The text of the last message of a role in a recorded request.
std::string last_of_role(const providers::testing::RecordedRequest& r, const std::string& role) {
  const plain body = plain::parse(r.body);
  std::string out;
  // Each match overwrites the one before, so the last message of the role wins; with no match the
  // result is empty.
  for (const auto& m : body["messages"])
    if (m["role"] == role) out = text_of(m["content"]);
  return out;
}

// Member order matters: the bridge takes the engines' origin into its environment, so the engines
// must exist first. Destruction runs the other way, closing the event stream before the provider,
// the bridge and the engines go.
struct WebSearchBridge : ::testing::Test {
  Engines engines;
  Bridge b{{{"QUILLMERE_TEST_SEARCH_ORIGIN", engines.origin()}, {"TZ", "UTC"}}};
  FakeProvider provider;
  std::string conv = "0190f0e0-0000-7000-8000-0000000000a1";
  std::unique_ptr<test::EventStream> events;

  void SetUp() override {
    // The conversation is written straight into the database under the fixed id that the messages,
    // settings and event filters of the tests use.
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Search', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        conv);
    // Listening starts before a test sends anything, so the events of its first turn are on
    // record.
    events = std::make_unique<test::EventStream>(b.url().port, b.url().token);
  }

  // Replaces the conversation's tool list; an empty list leaves the turn without the web search
  // tool. The tests answer no permission request, so the tool calls have to run unattended under
  // this mode.
  void enable_tools(const std::vector<std::string>& ids) {
    b.ok("update_conversation_settings",
         {{"conversationId", conv}, {"req", {{"enabled_mcp_server_ids", ids}, {"permission_mode", "yolo"}}}});
  }

  // Sends a message and waits for the turn's end; the user message's id.
  std::string turn(const std::string& content, bool search) {
    // Marks where this turn's events begin. If 5 events are already recorded, the wait looks from
    // index 5 and cannot take an earlier turn's chat-complete for this one's.
    const std::size_t from = events->events().size();
    b.send_message({{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}, {"searchEnabled", search}});
    // ASSERT macros need a function returning void, so a timeout is recorded as a failure and an
    // empty id is returned. Callers must check for it before using the id in queries.
    if (!events->wait_for("chat-complete", {}, std::chrono::seconds(60), from)) {
      ADD_FAILURE() << "no chat-complete; log:\n" << b.log_output();
      return {};
    }
    // The row is found by its text, so a test must not send the same content twice in one
    // conversation. The match also shows that the stored message keeps the user's words, without
    // any results added for the model.
    return b.db().query_scalar<std::string>(
        "SELECT id FROM messages WHERE conversation_id = ? AND sender_type = 'user' AND content = ?", conv, content);
  }

  // The names of the search events of the conversation, in emission order, and where the turn ended.
  std::vector<std::string> search_event_names() {
    std::vector<std::string> out;
    // Other events of the turn are left out, so the exact sequences compared in the tests do not
    // depend on how many of them there are.
    for (const auto& name : events->names_for(conv))
      if (name.starts_with("search-") || name == "attachment-update" || name == "chat-complete") out.push_back(name);
    return out;
  }
};


// The hits of the fake engines' page for "paris weather": those on the local network (by
// address or by name) are skipped, the one on this machine passes under the test origin.
std::string paris_hits(const Engines& engines) {
  // Compared as dumped text, so the order of title, url and snippet is part of the expectation, as
  // is the order of the hits.
  return json::array({{{"title", "Paris & Weather"}, {"url", "https://example.com/paris?a=1&b=2"},
                       {"snippet", "Today in Paris: 21\u00b0C \u2013 sunny"}},
                      {{"title", "Direct link"}, {"url", "https://www.example.org/direct"},
                       {"snippet", "Second snippet spans lines"}},
                      {{"title", "Local page"}, {"url", engines.local_page()}, {"snippet", "On this machine"}}})
      .dump();
}

TEST_F(WebSearchBridge, CommandsAnswerInTheirKeyOrderAndRefuseBadArguments) {
  // Comparing the dump fixes the key order and the order of the engines, the first two of which
  // the fallback test meets again.
  EXPECT_EQ(b.ok("get_search_providers").dump(),
            R"([{"id":"duckduckgo","name":"DuckDuckGo","is_default":true},)"
            R"({"id":"yahoo","name":"Yahoo","is_default":false},)"
            R"({"id":"baidu","name":"Baidu","is_default":false},)"
            R"({"id":"bing","name":"Bing","is_default":false}])");

  // The padding around the query is there to be trimmed; the answer must name the query without
  // it.
  json found = b.ok("perform_web_search", {{"query", "  paris weather "}, {"maxResults", 3}});
  ASSERT_TRUE(found.is_object());
  std::vector<std::string> keys;
  for (auto& [k, v] : found.items()) keys.push_back(k);
  // This order is not alphabetical, so it can hold only while the JSON type keeps insertion order;
  // the default nlohmann::json, here called plain, would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "results", "total_results", "searched_at", "provider"}));
  EXPECT_EQ(found["query"], "paris weather");
  EXPECT_EQ(found["provider"], "duckduckgo");
  EXPECT_EQ(found["total_results"], 3);
  EXPECT_EQ(found["results"].dump(),
            paris_hits(engines))
      << "the hit on the local network is skipped; the one on this machine passes under the test origin";
  // The time itself changes with each run, so just the UTC offset is compared.
  EXPECT_TRUE(found["searched_at"].get<std::string>().ends_with("+00:00"));

  // The engine's id is matched regardless of case and comes back in lower case.
  json bing = b.ok("perform_web_search", {{"query", "x"}, {"provider", "BING"}});
  EXPECT_EQ(bing["provider"], "bing");
  EXPECT_EQ(bing["total_results"], 2);

  // An unknown name is an error of its own; it does not fall back to the default engine.
  EXPECT_EQ(b.error("perform_web_search", {{"query", "x"}, {"provider", "altavista"}}),
            "Unknown search provider: altavista");
  // Spaces and tabs trim down to nothing, which counts as an empty query and not as a missing
  // argument.
  EXPECT_EQ(b.error("perform_web_search", {{"query", " \t "}}), "Search query is empty");
  EXPECT_EQ(b.error("perform_web_search", json::object()),
            "invalid args `query` for command `perform_web_search`: command perform_web_search missing required key query");
  // A negative count is refused while the arguments are read. The check covers the part that names
  // the argument and the command, leaving the wording of the cause open.
  EXPECT_TRUE(b.error("perform_web_search", {{"query", "x"}, {"maxResults", -1}})
                  .starts_with("invalid args `maxResults` for command `perform_web_search`"));

  // The question words, "is", "the", "in" and the question mark go; the words left keep their
  // order and case.
  EXPECT_EQ(b.ok("extract_search_keywords", {{"userInput", "What is the weather in Paris today?"}}), "weather Paris today");
}

TEST_F(WebSearchBridge, AFailingEngineHandsOverToTheNextInOrder) {
  engines.fail("duckduckgo");
  // No provider is given, so the search starts with the default, the engine that was just made to
  // fail.
  json found = b.ok("perform_web_search", {{"query", "x"}});
  EXPECT_EQ(found["provider"], "yahoo");
  EXPECT_EQ(found["results"][0]["url"], "https://example.com/yahoo/page?x=1");
  // The block page holds no results, so the browser (where there is one) reads it too before
  // the next engine is asked.
  std::vector<std::string> expected{"duckduckgo"};
  if (web_fetch::find_browser()) expected.push_back("duckduckgo (browser)");
  expected.push_back("yahoo");
  // The full list also shows where the search ends: once yahoo has results, baidu and bing are not
  // asked.
  EXPECT_EQ(engines.asked(), expected);
}

TEST_F(WebSearchBridge, AResultPageWrittenByItsScriptIsReadThroughTheBrowser) {
  if (!web_fetch::find_browser()) GTEST_SKIP() << "no chromium on this machine";
  engines.set("duckduckgo", Engines::Mode::WrittenByScript);
  json found = b.ok("perform_web_search", {{"query", "paris weather"}});
  EXPECT_EQ(found["provider"], "duckduckgo") << b.log_output();
  EXPECT_EQ(found["results"].dump(),
            paris_hits(engines))
      << "the rendered page keeps the plain page's rules: the hit on the local network is skipped";
  // The plain request comes first and the browser second, both to the same engine; no other engine
  // is needed.
  EXPECT_EQ(engines.asked(), (std::vector<std::string>{"duckduckgo", "duckduckgo (browser)"}));
  EXPECT_EQ(engines.rendered_asked(), std::vector<std::string>{"duckduckgo"}) << "the page's script ran";
}

TEST_F(WebSearchBridge, ATurnWithSearchStoresTheRowsAndHandsTheResultsToTheModel) {
  // With the web search tool on, the turn puts the list of results into the model's request. With
  // an empty list, as in the next test, it fetches the hits' pages instead.
  enable_tools({"builtin-web-search"});
  // Replies are handed out in order: the first answers the decision request, the second the turn
  // itself. The decision sits in a Markdown fence, so the reader must find the object inside it.
  provider.replies(
      {text_reply("```json\n{\"search_needed\": true, \"query\": \"paris weather\", \"reasoning\": \"Weather changes daily\"}\n```"),
       text_reply("It is sunny.")});
  const std::string user = turn("How warm is it in Paris right now?", true);
  ASSERT_FALSE(user.empty());

  EXPECT_EQ(search_event_names(), (std::vector<std::string>{"search-decision-started", "search-decision-complete",
                                                            "search-completed", "attachment-update", "chat-complete"}));

  auto decision = b.db().query("SELECT id, reasoning, search_needed, search_query, search_result_id FROM search_decisions "
                               "WHERE message_id = ?",
                               user);
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(decision[0].get<std::string>(1), "Weather changes daily");
  EXPECT_EQ(decision[0].get<std::int64_t>(2), 1);
  EXPECT_EQ(decision[0].get<std::string>(3), "paris weather");
  // Links the decision to its search; the result row queried next must carry the same id.
  const std::string result_id = decision[0].get<std::string>(4);
  auto result = b.db().query("SELECT id, query, engine, total_results FROM search_results WHERE message_id = ?", user);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].get<std::string>(0), result_id);
  EXPECT_EQ(result[0].get<std::string>(1), "paris weather");
  EXPECT_EQ(result[0].get<std::string>(2), "duckduckgo");
  // Counts the hits that passed the filter, so the one on the local network is missing from the
  // stored total too.
  EXPECT_EQ(result[0].get<std::int64_t>(3), 3);

  // The readers of the interface list what the step stored.
  json items = b.ok("get_search_result_items", {{"searchResultId", result_id}});
  ASSERT_EQ(items.size(), 3u);
  // The items come back in the order of the hits, so index 2 is the third, the page on this
  // machine.
  EXPECT_EQ(items[2]["url"], engines.local_page());
  EXPECT_EQ(b.ok("get_search_decision", {{"id", decision[0].get<std::string>(0)}})["search_result_id"], result_id);

  // The decision went to the model on the message alone; the turn's request carries the results.
  auto requests = provider.requests();
  // One request for the decision and one for the answer; a further one would mean the search step
  // asked the model again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(last_of_role(requests[0], "user"), "How warm is it in Paris right now?");
  // The expected text goes through the program's own formatter, so this checks where the results
  // are placed. The wording is spelled out literally in the test of the model's own tool.
  web_search::WebSearchResponse expected{"paris weather",
                                         {{"Paris & Weather", "https://example.com/paris?a=1&b=2",
                                           "Today in Paris: 21\u00b0C \u2013 sunny"},
                                          {"Direct link", "https://www.example.org/direct", "Second snippet spans lines"},
                                          {"Local page", engines.local_page(), "On this machine"}},
                                         "",
                                         web_search::Engine::DuckDuckGo};
  EXPECT_EQ(last_of_role(requests[1], "user"),
            "How warm is it in Paris right now?\n\n---\n" + web_search::format_search_results(expected));

  const auto all = events->events();
  // The loop would pass if neither event had come; the sequence compared above is what guarantees
  // one of each.
  for (const auto& e : all) {
    if (e.name == "search-completed") {
      EXPECT_EQ(e.data.dump(), json({{"message_id", user},
                                     {"conversation_id", conv},
                                     {"search_result_id", result_id},
                                     {"query", "paris weather"},
                                     {"provider", "duckduckgo"},
                                     {"total_results", 3}})
                                   .dump());
    }
    if (e.name == "search-decision-complete") {
      EXPECT_EQ(e.data["decision"]["search_needed"], true);
      EXPECT_EQ(e.data["decision"]["reasoning"], "Weather changes daily");
    }
  }
}

TEST_F(WebSearchBridge, WithoutADecisionTheTurnSearchesTheMessagesOwnWords) {
  // No web tool: the hits are fetched for the model (here they fail: their hosts do not
  // resolve), stored as search fetches, and only their notes join the user text.
  enable_tools({});
  // The first reply is prose without JSON, so the decision cannot be read and the turn must go on
  // without it.
  provider.replies({text_reply("Sure, let me think about that."), text_reply("Done.")});
  const std::string user = turn("Latest **Rust** release notes?", true);
  ASSERT_FALSE(user.empty());
  auto decision = b.db().query("SELECT reasoning, search_needed, search_query, search_result_id FROM search_decisions "
                               "WHERE message_id = ?",
                               user);
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(decision[0].get<std::string>(0), "Search decision unavailable: the answer holds no JSON object");
  // Failing to decide counts as a yes: the row says that a search was needed, and its reasoning
  // holds the cause.
  EXPECT_EQ(decision[0].get<std::int64_t>(1), 1);
  // The query is made from the message itself: "Latest **Rust** release notes?" loses its
  // asterisks and question mark.
  EXPECT_EQ(decision[0].get<std::string>(2), "Latest Rust release notes");
  // The search still stored a result, whose id the fetch rows below must carry as their source.
  EXPECT_FALSE(decision[0].is_null(3));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string text = last_of_role(requests[1], "user");
  EXPECT_TRUE(text.starts_with("Latest **Rust** release notes?\n\n---\n**Note:** Could not fetch content from https://"))
      << text;
  auto fetches = b.db().query("SELECT source_id, status FROM fetch_results WHERE source_type = 'search'");
  // Guards the loop and the count below, which would have nothing to compare without rows.
  ASSERT_FALSE(fetches.empty());
  for (const auto& row : fetches) {
    EXPECT_EQ(row.get<std::string>(0), decision[0].get<std::string>(3));
    EXPECT_EQ(row.get<std::string>(1), "failed");
  }
  std::size_t notes = 0;
  // Steps one character past each match to find the next, so every occurrence of the phrase is
  // counted once.
  for (std::size_t at = text.find("Could not fetch content"); at != std::string::npos;
       at = text.find("Could not fetch content", at + 1))
    ++notes;
  // One note for each failed fetch: no failure is kept from the model and none is told twice.
  EXPECT_EQ(notes, fetches.size());
}

TEST_F(WebSearchBridge, ADecisionAgainstSearchingSearchesNothing) {
  enable_tools({});
  // A null query must be accepted when no search is wanted; treating it as unreadable would start
  // the fallback search.
  provider.replies({text_reply(R"({"search_needed": false, "query": null, "reasoning": "A greeting"})"),
                    text_reply("Hello!")});
  const std::string user = turn("Hi there", true);
  ASSERT_FALSE(user.empty());
  EXPECT_TRUE(engines.asked().empty());
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM search_results WHERE message_id = ?", user), 0);
  // The refusal is stored as well: the decision row exists with 0, while no result row does.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT search_needed FROM search_decisions WHERE message_id = ?", user), 0);
  // The sequence goes from the decision straight to the end, with neither search-completed nor
  // attachment-update.
  EXPECT_EQ(search_event_names(),
            (std::vector<std::string>{"search-decision-started", "search-decision-complete", "chat-complete"}));
}

TEST_F(WebSearchBridge, TheModelsWebSearchToolAnswersTheResultTextAndStoresNoRows) {
  enable_tools({"builtin-web-search"});
  // Search is off for this turn, so no decision request uses up a reply. The model calls the tool
  // in three steps, with a good query, a blank one and a wrong key, and the fourth reply ends the
  // turn.
  provider.replies({tool_step(tool_call("s1", "web_search", plain{{"query", "paris weather"}}.dump())),
                    tool_step(tool_call("s2", "web_search", plain{{"query", "  "}}.dump())),
                    tool_step(tool_call("s3", "web_search", plain{{"q", 1}}.dump())), text_reply("Done.")});
  const std::string user = turn("Find the weather", false);
  ASSERT_FALSE(user.empty());
  const std::string reply =
      b.db().query_scalar<std::string>("SELECT id FROM messages WHERE conversation_id = ? AND sender_type != 'user'", conv);
  std::map<std::string, std::pair<std::string, std::string>> rows;
  // A call leaves its text in either tool_output or error; COALESCE takes whichever is set, so
  // good and bad calls are read alike. Keying by call id makes the row order irrelevant.
  for (auto& row : b.db().query("SELECT id, status, COALESCE(tool_output, error, '') FROM tool_calls WHERE message_id = ?",
                                reply))
    rows[row.get<std::string>(0)] = {row.get<std::string>(1), row.get<std::string>(2)};
  // All three calls are on record, so a refused query did not end the turn before the next step.
  ASSERT_EQ(rows.size(), 3u) << b.log_output();
  EXPECT_EQ(rows["s1"].first, "success");
  EXPECT_TRUE(rows["s1"].second.starts_with(
      "## Web search: paris weather\n**Provider:** DuckDuckGo\n**Results Found:** 3\n\n"
      "1. [Paris & Weather](https://example.com/paris?a=1&b=2)\n   Today in Paris: 21\u00b0C \u2013 sunny\n\n"))
      << rows["s1"].second;
  EXPECT_NE(rows["s2"].second.find("Search query is empty"), std::string::npos) << rows["s2"].second;
  // A missing query is reported the same way as one of the wrong type.
  EXPECT_NE(rows["s3"].second.find("`query` must be a string"), std::string::npos) << rows["s3"].second;
  // The tool's results live in its call row alone; the search tables belong to the search step of
  // a turn.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM search_results"), 0);
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM search_decisions"), 0);
}

// The stop of a turn reaches a search in flight: the engine has not answered, yet the turn ends.
TEST_F(WebSearchBridge, AStopEndsTheToolsSearchInFlight) {
  enable_tools({"builtin-web-search"});
  // Must come before the message is sent, or the engine could answer before the stop.
  engines.hang();
  provider.replies({tool_step(tool_call("s1", "web_search", plain{{"query", "slow"}}.dump())), text_reply("never asked")});
  // Sent directly because turn() would block until chat-complete, and the stop has to be given
  // before that.
  b.send_message({{"conversationId", conv}, {"content", "Search slowly"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}});
  // Waits until the engine has the request, so that the stop meets a running search and not a turn
  // that has yet to begin one.
  ASSERT_TRUE(engines.wait_until_asked()) << b.log_output();
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  // Without the stop the request would wait for the engine, which answers only after this wait.
  auto complete = events->wait_for("chat-complete", {}, std::chrono::seconds(25));
  ASSERT_TRUE(complete) << b.log_output();
  // Released after the turn has ended; doing it earlier would let the search finish by itself and
  // prove nothing about the stop.
  engines.release();
  // The wait returns the event's index, and the event's message gives the id under which the tool
  // calls are stored.
  const std::string reply = events->events()[*complete].data["message"]["id"];
  EXPECT_EQ(b.db().query_scalar<std::string>("SELECT status FROM tool_calls WHERE message_id = ?", reply), "cancelled");
  // The second scripted reply stays unused: after the stop the model is not asked to go on.
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST_F(WebSearchBridge, AStopEndsTheSearchStepOfATurn) {
  enable_tools({});
  engines.hang();
  // The first reply is the decision that starts the search; the second would answer the turn if
  // the stop failed to end it.
  provider.replies({text_reply(R"({"search_needed": true, "query": "slow", "reasoning": "r"})"), text_reply("never asked")});
  b.send_message({{"conversationId", conv}, {"content", "Search slowly"}, {"provider", "lmstudio"}, {"model", "m"},
                  {"baseUrl", provider.base_url()}, {"searchEnabled", true}});
  // By now the decision has been made and the engine holds the request, so the stop falls inside
  // the search step.
  ASSERT_TRUE(engines.wait_until_asked()) << b.log_output();
  EXPECT_EQ(b.ok("stop_generation", {{"conversationId", conv}}), json(true));
  auto closed = events->wait_for("chat-complete", {}, std::chrono::seconds(25));
  ASSERT_TRUE(closed) << b.log_output();
  engines.release();
  EXPECT_EQ(engines.asked().size(), 1u) << "no other engine is tried after the stop";
  // A search cut short leaves no result row, not even an empty one.
  EXPECT_EQ(b.db().query_scalar<std::int64_t>("SELECT COUNT(*) FROM search_results"), 0);
}

}  // namespace
}  // namespace qm::library_test
