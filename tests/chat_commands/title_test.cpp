// Conversation titles: cleaning the model's answer, the low-signal test, the title request with
// its time limit, the automatic title and the manual title command with its errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/chat/title.h"
#include "src/commands/chat/title_command.h"
#include "src/db/conversations/messages.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

// The command face and the chat domain it calls, under one short name.
namespace chat {
using namespace qm::commands::chat;
using namespace qm::chat;
}  // namespace chat
using json = nlohmann::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using namespace providers::testing::script;

// Compares the whole prompt, so a changed space, blank line or word in TITLE_SYSTEM_PROMPT fails
// here. An intended change to the prompt has to be made in both places.
TEST(Title, SystemPromptIsTheWrittenText) {
  const std::vector<std::string> lines = {
      "You are a title generator. You output ONLY a thread title. Nothing else.",
      "",
      "<task>",
      "Generate a brief title that would help the user find this conversation later.",
      "",
      "Your output must be:",
      "- A single line",
      "- No explanations",
      "</task>",
      "",
      "<rules>",
      "- You MUST use the same language as the user message",
      "- Title must be grammatically correct and read naturally",
      "- Focus on the main topic or question the user is asking about",
      "- Vary your phrasing - avoid repetitive patterns like always starting with \"Analyzing\"",
      "- Keep exact: technical terms, numbers, filenames",
      "- Remove filler words: the, this, my, a, an",
      "- NEVER respond to questions, just generate a title for the conversation",
      "- DO NOT SAY YOU CANNOT GENERATE A TITLE OR COMPLAIN ABOUT THE INPUT",
      "- Always output something meaningful, even if the input is minimal",
      "- If the user message is short or conversational (e.g. \"hello\", \"lol\", \"what's up\", \"hey\"):",
      "  create a title that reflects the user's tone or intent (such as Greeting, Quick check-in, Light chat, etc.)",
      "</rules>",
      "",
      "<examples>",
      "\"debug 500 errors in production\" -> Debugging production 500 errors",
      "\"refactor user service\" -> Refactoring user service",
      "\"why is app.js failing\" -> app.js failure investigation",
      "\"implement rate limiting\" -> Rate limiting implementation",
      "\"how do I connect postgres to my API\" -> Postgres API connection",
      "\"best practices for React hooks\" -> React hooks best practices",
      "</examples>",
  };
  std::string want;
  // The separator goes before each line except the first, so the joined text has no trailing
  // newline. The test for an empty string works because the first line has text: the blank second
  // line then still adds its own newline.
  for (const auto& line : lines) want += (want.empty() ? "" : "\n") + line;
  EXPECT_EQ(chat::TITLE_SYSTEM_PROMPT, want);
}

// Pins the limits from both sides: 12 words pass and 13 give nullopt, 80 characters pass and 81
// give nullopt. An answer that is too long is refused, not shortened. The first line with text
// wins, and an answer without a letter or digit, such as "..." or a lone emoji, gives no title,
// while "2024" does.
TEST(Title, ExtractTitle) {
  const std::string twelve_words = "a b c d e f g h i j k l";
  const std::string eighty = std::string(80, 'x');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"\"Debugging production 500 errors.\"", "Debugging production 500 errors"},
      {"<title>Rate limiting implementation</title>", "Rate limiting implementation"},
      {"\n\n  First line\nSecond line", "First line"},
      {"Line one\r\nLine two", "Line one"},
      {"Here is a title: React hooks", "Here is a title: React hooks"},
      {"Why is app.js failing?!", "Why is app.js failing"},
      {"\u201cTypographic\u201d", "\u201cTypographic\u201d"},
      {"'Don't panic'", "Don't panic"},
      {"...", std::nullopt},
      {"🎉", std::nullopt},
      {"2024", "2024"},
      {"", std::nullopt},
      {twelve_words, twelve_words},
      {twelve_words + " m", std::nullopt},
      {eighty, eighty},
      {eighty + "x", std::nullopt},
      {"Intro <title>Kept</title>", "Intro <title>Kept"},
  };
  // The answer is printed on a mismatch, and EXPECT lets the remaining cases run, so one run shows
  // every failing row.
  for (const auto& [answer, want] : cases) EXPECT_EQ(chat::extract_title(answer), want) << answer;
}

// One word outside the small talk is enough to make a message count: "Hi there!" is low signal,
// "hello world" is not. Bare numbers do not help, so "ok 123" stays low, yet "test2" is a word of
// its own. Case and punctuation make no difference, and empty text is low.
TEST(Title, LowSignalMessages) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true}, {"🙂", true}, {"?!", true}, {"Hi there!", true}, {"THANK YOU", true},
      {"ok 123", true}, {"thanks thanks thanks 1 2 3", true}, {"test2", false}, {"hello world", false},
      {"what's up", false}, {"你好", true}, {"你好吗", false}, {"How do I connect postgres to my API", false},
  };
  for (const auto& [text, low] : cases) EXPECT_EQ(chat::is_low_signal_message(text), low) << text;
}

TEST(Title, QuotedAnswer) {
  EXPECT_EQ(chat::quote_answer(""), "\"\"");
  EXPECT_EQ(chat::quote_answer("a\"b\\c\n\t'\x01"), "\"a\\\"b\\\\c\\n\\t'\\u{1}\"");
  EXPECT_EQ(chat::quote_answer("e\u0301"), "\"e\\u{301}\"");
}

// A whole answer in one piece.
Reply answer(const std::string& t) { return sse_reply({text_chunk(t) + finish()}); }

// Adds a fake provider to the chat fixture. model() carries that provider's address, so title
// requests can be answered and counted within the test.
struct Titles : ChatFixture {
  FakeProvider provider;
  chat::ModelChoice model() const { return {"lmstudio", "m", std::nullopt, provider.base_url(), std::nullopt}; }

  // The provider row goes in before the model row that names it. Because of OR IGNORE a repeated
  // call keeps the existing rows: a second call with another provider_row would add that provider
  // but leave "m1" on the first one.
  void add_model_participant(const std::string& provider_row = "p1") {
    db().execute(
        "INSERT OR IGNORE INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) VALUES "
        "(?, 'P', 'lmstudio', ?, 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        provider_row, provider.base_url());
    db().execute(
        "INSERT OR IGNORE INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
        "('m1', 'M', ?, 'm', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        provider_row);
    db::CreateConversationParticipantRequest req;
    req.conversation_id = conversation;
    req.participant_type = "model";
    // Must match the id of the model row inserted above.
    req.participant_id = "m1";
    db::insert_participant(db(), req);
  }
  // Returns the stored message, whose id lets a test change that row later.
  db::Message add_message(const std::string& sender, const std::string& content) {
    db::CreateMessageRequest r;
    r.conversation_id = conversation;
    r.sender_type = sender;
    r.content = content;
    return db::insert_message(db(), r);
  }
  // Reads the stored row, so a test can tell a title that was saved from one that was only
  // returned.
  std::string title() {
    return db().query_scalar<std::string>("SELECT title FROM conversations WHERE id = ?", conversation);
  }
};

TEST_F(Titles, ARequestThatNeverEndsIsGivenUp) {
  Reply stall;
  // A line that starts with a colon is a comment in an event stream: bytes arrive, but no part of
  // an answer does. The connection then stalls, leaving the time limit to end the request.
  stall.pieces = {": waiting\n\n"};
  stall.stall_after_pieces = true;
  provider.reply(stall);
  // The short limit replaces the default one and reappears in the error text.
  auto r = chat::generate_title(db(), "debug 500 errors in production", model(), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Title generation timed out after 300 ms");
}

TEST_F(Titles, GeneratedFromTheUserTextWithTheTitlePrompt) {
  provider.reply(answer("\"Debugging production 500 errors.\""));
  auto r = chat::generate_title(db(), "debug 500 errors in production", model());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Debugging production 500 errors");
  auto body = json::parse(provider.last_request().body);
  const auto& msgs = body["messages"];
  // Asserted before indexing, since reading past the end of a const JSON array is undefined.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["role"], "system");
  EXPECT_EQ(msgs[1]["role"], "user");
  // dump() writes the message back as JSON, where a newline is a backslash and an "n"; hence the
  // doubled backslashes in the expected text.
  EXPECT_NE(msgs[1].dump().find("Generate a title for this conversation:\\n\\ndebug 500 errors in production"),
            std::string::npos);

  provider.reply(answer("🎉"));
  auto bad = chat::generate_title(db(), "x", model());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Generated title was unusable: \"🎉\"");
}

// "hi" is low signal, so the first call sends nothing and the queued reply is still there for the
// second call. The title is read straight after each call, so the work has to be done by the time
// the call returns.
TEST_F(Titles, AutomaticTitleWaitsForAMessageThatSaysEnough) {
  provider.reply(answer("Postgres API connection"));
  chat::auto_generate_title(app, st, conversation, "hi", model());
  EXPECT_EQ(title(), "");
  EXPECT_TRUE(provider.requests().empty());
  chat::auto_generate_title(app, st, conversation, "How do I connect postgres to my API", model());
  EXPECT_EQ(title(), "Postgres API connection");
  auto updated = events->named("conversation-updated");
  ASSERT_EQ(updated.size(), 1u);
  // Compared as parsed JSON, so the order of keys in the payload does not matter.
  EXPECT_EQ(json::parse(updated[0].second),
            (json{{"conversation_id", conversation}, {"title", "Postgres API connection"}}));
  // A titled conversation is left alone.
  chat::auto_generate_title(app, st, conversation, "Something else entirely", model());
  // Still one request: the third call did not reach the provider.
  EXPECT_EQ(provider.requests().size(), 1u);
}

// Each step removes one obstacle and expects the next error. The model is missing from the start,
// yet the message errors are reported before it.
TEST_F(Titles, ManualTitleErrorsInOrder) {
  EXPECT_EQ(chat::resolve_conversation_model(db(), conversation).error(), "No model or assistant found in conversation");
  // Turns a thrown error into text with an "error: " prefix, so successes and failures are
  // compared in the same way.
  auto manual = [&] {
    try {
      return chat::generate_conversation_title_manually(st, conversation);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  EXPECT_EQ(manual(), "error: No messages in conversation to generate title from");
  add_message("assistant", "Welcome");
  // The first user message is empty and a later one has text, yet the call still fails: the later
  // message does not stand in for the first.
  auto first = add_message("user", "");
  add_message("user", "later text");
  EXPECT_EQ(manual(), "error: No user message found to generate title from");
  db().execute("UPDATE messages SET content = 'refactor user service' WHERE id = ?", first.id);
  // The messages pass; now the model cannot be found.
  EXPECT_EQ(manual(), "error: No model or assistant found in conversation");
  add_model_participant();
  provider.reply(answer("Refactoring user service"));
  EXPECT_EQ(manual(), "Refactoring user service");
  EXPECT_EQ(title(), "");  // the interface stores it itself
  // The participant and model rows stay in place, so the failure is now about the provider and no
  // longer about a missing model.
  db().execute("UPDATE providers SET deleted_at = '2026-01-02T00:00:00+00:00'");
  EXPECT_EQ(manual(), "error: Provider not found");
}

}  // namespace
}  // namespace qm::chat_test
