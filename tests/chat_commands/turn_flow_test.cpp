// Whole turns from send_message to a fake provider on 127.0.0.1: one generation per
// conversation while a reply streams, the stop command, and the message list the model gets.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "src/chat/send.h"
#include "src/commands/chat/chat.h"
#include "src/db/catalog/assistants.h"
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

Reply stalled(const std::string& t) {
  Reply r;
  r.pieces = {text_chunk(t)};
  r.stall_after_pieces = true;
  return r;
}

// A message's text, whether the dialect sent it as a string or as text parts.
std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}

struct TurnFlow : ChatFixture {
  FakeProvider provider;

  chat::SendMessageArgs args(const std::string& conv, const std::string& content) {
    chat::SendMessageArgs a;
    a.conversation_id = conv;
    a.content = content;
    a.model.provider_type = "lmstudio";
    a.model.model_id = "m";
    a.model.base_url = provider.base_url();
    return a;
  }
  // Titled conversations make no title request, so a stalled provider sees only the turns.
  void titled() { db().execute("UPDATE conversations SET title = 'T'"); }
  bool idle() {
    return wait_until([&] { return st.active_generations->size() == 0; });
  }
};

TEST_F(TurnFlow, OneGenerationPerConversationUntilTheTurnIsStopped) {
  titled();
  provider.reply(stalled("Partial"));
  chat::send_message(st, app, args(conversation, "first question"));
  // The partial answer has reached the turn.
  ASSERT_TRUE(wait_until([&] { return !events->named("chat-stream").empty(); }));
  ASSERT_TRUE(st.active_generations->contains(conversation));

  try {
    chat::send_message(st, app, args(conversation, "second question"));
    ADD_FAILURE() << "a second send while streaming was accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "A generation is already running for this conversation");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sender_type = 'user'"), 1);

  EXPECT_TRUE(chat::stop_generation(st, *app, conversation));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(chat::stop_generation(st, *app, conversation));
  ASSERT_EQ(events->named("generation-stopped").size(), 1u);
  // The partial reply is kept, and the conversation takes the next message.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sender_type = 'assistant'"), 1);
  provider.reply(text_reply("ok"));
  chat::send_message(st, app, args(conversation, "third question"));
  EXPECT_TRUE(idle());
}

TEST_F(TurnFlow, SimultaneousSendsStartOneTurn) {
  titled();
  provider.reply(stalled("x"));
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      try {
        chat::send_message(st, app, args(conversation, "question " + std::to_string(i)));
        ++accepted;
      } catch (const std::exception&) {
        ++refused;
      }
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sender_type = 'user'"), 1);
  ASSERT_TRUE(provider.wait_for_stall(10s));
  chat::stop_generation(st, *app, conversation);
  EXPECT_TRUE(idle());
}

TEST_F(TurnFlow, AnotherConversationIsNotBlocked) {
  provider.reply(stalled("x"));
  auto other = db::insert_conversation(db(), "", std::nullopt).id;
  titled();
  chat::send_message(st, app, args(conversation, "a"));
  EXPECT_NO_THROW(chat::send_message(st, app, args(other, "b")));
  EXPECT_TRUE(wait_until([&] { return provider.requests().size() == 2; }));
  chat::stop_generation(st, *app, conversation);
  chat::stop_generation(st, *app, other);
  EXPECT_TRUE(idle());
}

TEST_F(TurnFlow, TheModelGetsTheSystemPromptTheBranchAndTheNewMessage) {
  titled();  // the last request is then the turn's
  provider.reply(text_reply("Paris."));
  const auto first = chat::send_message(st, app, args(conversation, "Capital of France?"));
  ASSERT_TRUE(idle());
  // The conversation's first message has nothing before it.
  auto body = json::parse(provider.last_request().body);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(text_of(body["messages"][1]["content"]), "Capital of France?");
  auto a = args(conversation, "And of Italy?");
  a.user_prompt = "Answer briefly.";
  chat::send_message(st, app, std::move(a));
  ASSERT_TRUE(idle());
  body = json::parse(provider.last_request().body);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : body["messages"]) got.emplace_back(m["role"], text_of(m["content"]));
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0].first, "system");
  EXPECT_NE(got[0].second.find("You are a helpful, harmless, and honest AI assistant."), std::string::npos);
  EXPECT_EQ(got[got.size() - 3], (std::pair<std::string, std::string>{"user", "Capital of France?"}));
  EXPECT_EQ(got[got.size() - 2], (std::pair<std::string, std::string>{"assistant", "Paris."}));
  EXPECT_EQ(got.back().first, "user");
  EXPECT_NE(got.back().second.find("Answer briefly.\n\nAnd of Italy?"), std::string::npos) << got.back().second;

  // Without history only the new message goes, after the system prompt.
  auto c = args(conversation, "Alone");
  c.include_history = false;
  c.system_prompt = "Be terse.";
  chat::send_message(st, app, std::move(c));
  ASSERT_TRUE(idle());
  body = json::parse(provider.last_request().body);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(text_of(body["messages"][0]["content"]).rfind("Be terse.", 0), 0u);
  EXPECT_EQ(text_of(body["messages"][1]["content"]), "Alone");

  // A new first message beside the first one starts a branch of its own: no history either,
  // though the conversation holds messages.
  auto d = args(conversation, "Capital of Spain?");
  d.sibling_of_message_id = first.id;
  chat::send_message(st, app, std::move(d));
  ASSERT_TRUE(idle());
  body = json::parse(provider.last_request().body);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(text_of(body["messages"][1]["content"]), "Capital of Spain?");
}

TEST_F(TurnFlow, TheConversationsPresetReachesTheRequestBodyAsStored) {
  titled();
  // Extra parameters in a key order no sorted form has; a negative token limit cannot be sent.
  db().execute(
      "INSERT INTO model_parameter_presets (id, name, temperature, max_tokens, top_p, presence_penalty, "
      "additional_params, created_at, updated_at) VALUES ('p1', 'Mine', 0.25, -1, 0.5, -0.5, "
      "'{\"zeta\": 1, \"alpha\": {\"b\": [1, 2.5], \"a\": null}}', 't', 't')");
  db().execute(
      "INSERT INTO conversation_settings (conversation_id, use_provider_defaults, selected_preset_id) "
      "VALUES (?, 0, 'p1')",
      conversation);
  provider.reply(text_reply("ok"));
  chat::send_message(st, app, args(conversation, "hello"));
  ASSERT_TRUE(idle());

  const std::string raw = provider.last_request().body;
  const auto body = json::parse(raw);
  EXPECT_EQ(body["temperature"], 0.25);
  EXPECT_EQ(body["top_p"], 0.5);
  EXPECT_EQ(body["presence_penalty"], -0.5);
  EXPECT_FALSE(body.contains("frequency_penalty"));
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_NE(raw.find(R"("zeta":1,"alpha":{"b":[1,2.5],"a":null})"), std::string::npos) << raw;
}

TEST_F(TurnFlow, TheFirstMeaningfulTurnTitlesTheConversation) {
  provider.reply(text_reply("Postgres API connection"));  // the reply and the title request alike
  chat::send_message(st, app, args(conversation, "How do I connect postgres to my API"));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(wait_until([&] { return !events->named("conversation-updated").empty(); }));
  EXPECT_EQ(db().query_scalar<std::string>("SELECT title FROM conversations WHERE id = ?", conversation),
            "Postgres API connection");
}

// Every statement that the main pool's connections run, as SQLite traces them. All of the
// pool's connections are opened first (`held`, the one the test holds, among them), so that no
// statement of what follows goes unseen.
class StatementLog {
 public:
  StatementLog(db::Pool& pool, db::Connection& held) {
    std::vector<db::PooledConnection> rest;
    for (std::size_t i = 1; i < db::PoolOptions{}.max_connections; ++i) rest.push_back(pool.acquire());
    trace(held);
    for (auto& c : rest) trace(*c);
  }
  // The connections outlive the log, and work the send left behind (its title) may still run
  // statements on them: they stop reporting here before the log goes.
  ~StatementLog() {
    for (sqlite3* h : traced_) sqlite3_trace_v2(h, 0, nullptr, nullptr);
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  void clear() {
    std::lock_guard lock(mu_);
    sql_.clear();
  }
  // How many of the statements run so far hold `part` and do not begin with `unless`.
  std::size_t count(std::string_view part, std::string_view unless = {}) {
    std::lock_guard lock(mu_);
    return std::count_if(sql_.begin(), sql_.end(), [&](const std::string& s) {
      return s.find(part) != std::string::npos && (unless.empty() || s.rfind(unless, 0) != 0);
    });
  }
  // The statements run so far that hold `part`, one to a line, for a failure's message.
  std::string lines(std::string_view part) {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& s : sql_)
      if (s.find(part) != std::string::npos) out += s + "\n";
    return out;
  }

 private:
  void trace(db::Connection& c) {
    traced_.push_back(c.handle());
    sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementLog::traced, this);
  }
  static int traced(unsigned, void* self, void*, void* sql) {
    auto* log = static_cast<StatementLog*>(self);
    std::lock_guard lock(log->mu_);
    log->sql_.emplace_back(static_cast<const char*>(sql));
    return 0;
  }
  std::vector<sqlite3*> traced_;
  std::mutex mu_;
  std::vector<std::string> sql_;
};

TEST_F(TurnFlow, OneSendReadsTheSettingsThePresetAndTheToolsOnce) {
  titled();
  db().execute("INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) VALUES "
               "('p', 'P', 'lmstudio', 1, 't', 't')");
  db().execute("INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
               "('m', 'm', 'p', 'm', 't', 't')");
  db().execute("INSERT INTO assistants (id, name, system_prompt, model_id, created_at, updated_at) VALUES "
               "('as', 'A', '', 'm', 't', 't')");
  catalog::set_assistant_tools(db(), "as", {"builtin-read"});
  db().execute("INSERT INTO model_parameter_presets (id, name, temperature, created_at, updated_at) "
               "VALUES ('p1', 'Mine', 0.25, 't', 't')");
  // The mode is pinned already: the send's own pin reads nothing more.
  db().execute("INSERT INTO conversation_settings (conversation_id, use_provider_defaults, selected_preset_id, "
               "permission_mode) VALUES (?, 0, 'p1', 'ask')",
               conversation);
  // The search step asks the model first; it needs no search.
  provider.replies({text_reply(R"({"search_needed": false, "query": null, "reasoning": "A greeting"})"),
                    text_reply("ok")});
  StatementLog log(*st.db.main, db());
  auto a = args(conversation, "hello");
  a.assistant_db_id = "as";
  a.search_enabled = true;
  chat::send_message(st, app, std::move(a));
  // The conversation is freed before the closing event is sent, so the event is waited for.
  ASSERT_TRUE(wait_until([&] { return !events->named("chat-complete").empty(); }));
  ASSERT_TRUE(idle());
  // Work the turn left behind reads the assistant too; its reads are counted whole.
  ASSERT_TRUE(test::wait_for_app_jobs());
  EXPECT_EQ(events->named("chat-complete").size(), 1u);
  EXPECT_EQ(json::parse(provider.last_request().body)["temperature"], 0.25);

  // The pin's probe of the stored mode alone is not a read of the settings.
  EXPECT_EQ(log.count("FROM conversation_settings", "SELECT permission_mode FROM"), 1u) << log.lines("FROM conversation_settings");
  EXPECT_EQ(log.count("FROM model_parameter_presets"), 1u) << log.lines("FROM model_parameter_presets");
  // Every read of the assistant's record brings its tool list; the turn's tools are read once
  // beside those.
  EXPECT_EQ(log.count("FROM assistant_tools") - log.count("FROM assistants a LEFT JOIN"), 1u) << "turn's tools:\n" << log.lines("FROM assistant");
}

}  // namespace
}  // namespace qm::chat_test
