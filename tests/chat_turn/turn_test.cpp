// A whole chat turn against a fake provider: the UI events in order, the stored reply with its
// steps, and the ends of a turn that has nothing to save, fails or is stopped.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/chat/prepare/turn_facts.h"
#include "src/chat/turn/turn.h"
#include "src/llm/capabilities.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/init.h"
#include "src/db/schema/schema.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/support/app_jobs.h"
#include "tests/support/temp_folder.h"

namespace qm::chat {
namespace {

using nlohmann::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using namespace providers::testing::script;

// One event as the page would receive it, with the payload parsed so that a test can compare
// fields without depending on key order.
struct Recorded {
  std::string name;
  json payload;
};

// Runs whole turns against a local fake provider and a fresh database. A test scripts the
// provider's replies, calls run(), and then looks at the recorded events, the result and the
// stored rows. The registry in state_ is held by shared pointer, so the test sees the same active
// turns as the turn itself.
class TurnTest : public ::testing::Test {
 protected:
  // Migrations come first because the inserts need their tables. Both ids are kept for request(),
  // which names them as the turn's conversation and the message it answers.
  void SetUp() override {
    pool_ = db::open_pool((dir_.path() / "data.db").string());
    {
      auto conn = pool_->acquire();
      db::schema::run_migrations(*conn);
      conversation_id_ = db::insert_conversation(*conn, "Chat", std::nullopt).id;
      user_message_id_ = add_user_message("Hello there").id;
    }
    state_.db.main = pool_;
    state_.active_generations = std::make_shared<state::ActiveGenerations>();
  }

  db::Message add_user_message(const std::string& content) {
    auto conn = pool_->acquire();
    db::CreateMessageRequest req;
    req.conversation_id = conversation_id_;
    req.sender_type = "user";
    req.content = content;
    return db::insert_message(*conn, req);
  }

  // The smallest valid request: one user message, with the fake server as the model's address.
  // Tests change single fields of the returned copy. Another provider name, such as
  // "no-such-provider", is the way to make the agent's construction fail.
  TurnRequest request(const std::string& provider = "lmstudio") const {
    TurnRequest r;
    r.model.provider_type = provider;
    r.model.model_id = "m";
    r.model.base_url = server_.base_url();
    r.conversation_id = conversation_id_;
    r.user_message_id = user_message_id_;
    r.user_message_text = "Hello there";
    TurnMessage user;
    user.role = "user";
    user.content = "Hello there";
    r.turn_messages = {user};
    return r;
  }

  // The turn's facts, read as a send's preparation reads them.
  TurnFacts facts_for(const TurnRequest& r) const {
    // Reads state_ at the moment of the call, so capabilities, settings and other rows that should
    // affect a turn must be in place before run().
    return read_turn_facts(state_, r.conversation_id, r.assistant_id, r.model, r.tools_disabled);
  }

  // Enters the conversation in the registry of active turns. The entry is shared so that a test
  // can keep it and request a stop through its token while the turn owns it as well. If
  // registration fails, the test is marked as failed and null is returned.
  std::shared_ptr<state::GenerationEntry> register_generation() {
    auto entry = state::GenerationEntry::register_turn(state_.active_generations, conversation_id_);
    EXPECT_TRUE(entry);
    return entry ? std::make_shared<state::GenerationEntry>(std::move(*entry)) : nullptr;
  }

  // Runs one turn to its end and checks what holds for each turn that goes through here: the
  // conversation is released before the closing event goes out, and there is exactly one closing
  // event. A caller that wants to stop the turn passes its own generation; otherwise a new one is
  // registered.
  TurnResult run(TurnRequest r, std::shared_ptr<state::GenerationEntry> generation = nullptr) {
    if (!generation) generation = register_generation();
    TurnContext ctx;
    ctx.state = state_;
    ctx.generation = std::move(generation);
    std::size_t closing = 0;
    // The handler refers to the local counter, so it must not be called after this method returns.
    // Waiting for the app jobs below comes before the counter is read for that reason too.
    ctx.events = [this, &closing](std::string_view name, std::string payload) {
      if (name == "chat-complete" || name == "chat-error") {
        ++closing;
        // A page may answer the closing event with its next message at once.
        EXPECT_FALSE(state_.active_generations->contains(conversation_id_))
            << name << " went out before the turn freed its conversation";
      }
      // Guards the list against events sent from different threads. names() and last() read it
      // without the lock, so call them after the turn and its jobs have ended.
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), json::parse(payload)});
    };
    // Must come before the call below, which moves the request away; as an argument of that same
    // call it could be read after the move.
    TurnFacts facts = facts_for(r);
    auto result = run_chat_turn(std::move(r), std::move(facts), std::move(ctx));
    // The title and compaction tasks the turn started end within the test.
    EXPECT_TRUE(qm::test::wait_for_app_jobs());
    // A test may still hold its own pointer to the generation here, so the turn has to leave the
    // registry by itself and not when the last pointer goes away.
    EXPECT_FALSE(state_.active_generations->contains(conversation_id_)) << "the turn leaves the registry";
    EXPECT_EQ(closing, 1u) << "exactly one closing event";
    return result;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  // Needs at least one recorded event, since back() on an empty vector is undefined.
  const Recorded& last() const { return events_.back(); }

  std::vector<db::Row> rows(const std::string& sql) { return pool_->query(sql); }
  std::int64_t count(const std::string& sql) { return pool_->acquire()->query_scalar<std::int64_t>(sql); }

  // Declared first and so destroyed last: the database in this folder outlives the pool and the
  // state that shares it.
  qm::test::TempFolder dir_;
  db::PoolPtr pool_;
  state::AppState state_;
  FakeProvider server_;
  std::string conversation_id_;
  std::string user_message_id_;
  std::mutex mu_;
  std::vector<Recorded> events_;
};

// The first reply ends with the finish reason tool_calls, so the turn runs the tool and asks the
// model again; the second reply ends the turn. Events and rows of both model calls must form one
// sequence.
TEST_F(TurnTest, ReasoningTextAndToolCallStreamInOrderAndLandAsOrderedSteps) {
  server_.replies({sse_reply({reasoning_chunk("a"), reasoning_chunk("b"), text_chunk("Hi"), tool_call("call_1", "lookup", R"({"q":1})"),
                        finish("\"tool_calls\"")}),
                   sse_reply({reasoning_chunk("c"), text_chunk("Done"), finish()})});
  auto result = run(request());
  ASSERT_EQ(result.end, TurnEnd::Completed);
  ASSERT_TRUE(result.message_id);

  // reasoning-started comes once for each run of reasoning, not for each chunk: "a" and "b" share
  // one, and "c" gets a new one because text and a tool call came between.
  const std::vector<std::string> expected = {"reasoning-started", "chat-stream-reasoning", "chat-stream-reasoning",
                                             "chat-stream",       "tool-call-started",     "tool-call-completed",
                                             "reasoning-started", "chat-stream-reasoning", "chat-stream",
                                             "chat-complete"};
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(events_[3].payload, (json{{"conversation_id", conversation_id_}, {"content", "Hi"}}));
  EXPECT_EQ(events_[4].payload["tool_name"], "lookup");
  EXPECT_EQ(events_[4].payload["tool_input"], R"({"q":1})");
  // No tool of this name exists. The turn does not fail over it: the message goes back to the
  // model as the tool's output.
  EXPECT_EQ(events_[5].payload["tool_output"], "Tool not found: lookup");

  const auto& complete = last().payload;
  EXPECT_EQ(complete["message"]["id"], *result.message_id);
  EXPECT_EQ(complete["message"]["parent_id"], user_message_id_);
  EXPECT_EQ(complete["message"]["sender_type"], "assistant");
  EXPECT_TRUE(complete["error"].is_null());

  // One display-order sequence over thinking steps, text blocks and the tool call.
  const std::string id = *result.message_id;
  auto steps = rows("SELECT display_order, kind, content FROM ("
                    " SELECT display_order, 'thinking' AS kind, content FROM thinking_steps WHERE message_id = '" + id + "'"
                    " UNION ALL SELECT display_order, 'text', content FROM content_blocks WHERE message_id = '" + id + "'"
                    " UNION ALL SELECT display_order, 'tool:' || status, tool_name FROM tool_calls WHERE message_id = '" + id + "'"
                    ") ORDER BY display_order");
  std::vector<std::string> seen;
  for (auto& r : steps) {
    seen.push_back(std::to_string(r.get<std::int64_t>(0)) + " " + r.get<std::string>(1) + " " + r.get<std::string>(2));
  }
  // The chunks "a" and "b" are joined into one step. The unknown tool is stored as a success,
  // because having an output is what decides the status.
  const std::vector<std::string> want = {"0 thinking ab", "1 text Hi", "2 tool:success lookup", "3 thinking c",
                                         "4 text Done"};
  EXPECT_EQ(seen, want);
  // The join returns a row only if the search index has an entry for this very message.
  auto indexed = rows("SELECT f.content, m.content FROM messages_fts f JOIN messages m ON m.id = f.message_id "
                      "WHERE f.message_id = '" + id + "'");
  ASSERT_EQ(indexed.size(), 1u) << "the reply is searchable";
  EXPECT_NE(indexed[0].get<std::string>(1).find("Done"), std::string::npos);
}

// White space alone counts as no output, and a provider error before any output ends the same way:
// one chat-error and no stored reply.
TEST_F(TurnTest, TurnsWithoutOutputEndWithOneClosingEventAndNoReply) {
  struct Case {
    const char* label;
    Reply reply;
    TurnEnd end;
    std::string event;
    std::string error_contains;
  };
  Reply failing;
  failing.status = 500;
  failing.content_type = "application/json";
  // The provider's own message has to reach the user, so it is looked up in the event's error text
  // below.
  failing.pieces = {R"({"error":{"message":"upstream exploded"}})"};
  const std::vector<Case> cases = {
      {"empty stream", sse_reply({finish()}), TurnEnd::Empty, "chat-error", "Model returned empty response"},
      {"white space only", sse_reply({text_chunk("  \n "), finish()}), TurnEnd::Empty, "chat-error", "Model returned empty response"},
      {"provider fails first", failing, TurnEnd::Failed, "chat-error", "upstream exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one fixture, so the events of the previous case must go before the next turn
    // runs.
    events_.clear();
    server_.reply(c.reply);
    auto result = run(request());
    EXPECT_EQ(result.end, c.end);
    EXPECT_FALSE(result.message_id);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(last().name, c.event);
    EXPECT_NE(last().payload["error"].get<std::string>().find(c.error_contains), std::string::npos)
        << last().payload.dump();
    // Counts over the whole database, so a reply left behind by an earlier case would be found as
    // well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sender_type <> 'user'"), 0);
  }
}

// Once some text has arrived, a broken connection no longer loses the turn: the text is saved and
// the event is chat-complete with the error beside the message. Compare the provider that fails
// first, where nothing arrived and chat-error is sent.
TEST_F(TurnTest, PartialReplyIsSavedWhenTheProviderFailsMidStream) {
  Reply cut = sse_reply({text_chunk("Half an ans"), reasoning_chunk("r")});
  // Ends the connection after the scripted chunks, with no finish chunk before it.
  cut.cut_after_pieces = true;
  server_.reply(cut);
  auto result = run(request());
  ASSERT_TRUE(result.message_id);
  EXPECT_EQ(last().name, "chat-complete");
  EXPECT_FALSE(last().payload["error"].is_null()) << "the failure goes with the saved reply";
  auto stored = rows("SELECT content FROM messages WHERE id = '" + *result.message_id + "'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].get<std::string>(0), "Half an ans");
}

TEST_F(TurnTest, StoppedTurnWithNothingStreamedCompletesWithoutMessage) {
  server_.reply(sse_reply({text_chunk("never read"), finish()}));
  auto generation = register_generation();
  // Copies of a stop source share one stop state, so the request made on this temporary one
  // reaches the turn.
  std::stop_source(generation->token()).request_stop();  // the stop command, before the stream
  auto result = run(request(), generation);
  EXPECT_EQ(result.end, TurnEnd::Cancelled);
  ASSERT_EQ(names(), std::vector<std::string>{"chat-complete"});
  // The comparison is exact: a stop with nothing to keep has a null message, the cancelled mark
  // and no error field.
  EXPECT_EQ(last().payload, (json{{"conversation_id", conversation_id_}, {"message", nullptr}, {"cancelled", true}}));
}

// The requests of title tasks that reached the fake provider: they ask the small model that
// use_title_model() sets up there, whichever model the turn had.
std::size_t title_requests(const FakeProvider& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (json::parse(r.body, nullptr, false).value("model", "") == "title-model") ++n;
  return n;
}

TEST_F(TurnTest, AgentThatCannotBeBuiltEndsWithOneChatError) {
  // Untitled, with a question for a first message, so a turn that builds its agent starts a
  // title task that asks its model: each title task shows as a request at the fake provider.
  pool_->execute("UPDATE conversations SET title = ''");
  // These three rows form a chain: the setting names the model row, the model row names this
  // provider, and the provider's address is the fake server. If one link is missing, a title
  // request would not arrive there and the zero count below would prove nothing.
  pool_->execute("INSERT INTO providers (id, name, provider_type, base_url, is_enabled, created_at, updated_at) "
                 "VALUES ('p-title', 'Titles', 'lmstudio', ?, 1, 't', 't')",
                 server_.base_url());
  pool_->execute("INSERT INTO models (id, name, provider_id, model_id, is_deleted, created_at, updated_at) "
                 "VALUES ('m-title', 'Titles', 'p-title', 'title-model', 0, 't', 't')");
  pool_->execute("INSERT INTO settings (key, value, updated_at) VALUES ('aux_tiny_model_id', 'm-title', 't')");
  const std::string question = "How do I connect postgres to my API";
  TurnRequest failing = request("no-such-provider");
  failing.user_message_text = question;
  auto result = run(std::move(failing));
  EXPECT_EQ(result.end, TurnEnd::BuildFailed);
  ASSERT_EQ(names(), std::vector<std::string>{"chat-error"});
  EXPECT_EQ(last().payload["error"], "Failed to create agent: Unknown provider: no-such-provider");
  // A turn that fails to build its agent must not leave a title task behind. run() has already
  // waited for the background jobs, so a late request would be seen here.
  EXPECT_TRUE(server_.requests().empty()) << "neither a turn nor a title task asked a model";

  // The conversation is free again at once: the next turn runs and starts its title task.
  server_.reply(sse_reply({text_chunk("Postgres API connection"), finish()}));
  TurnRequest next = request();
  next.user_message_text = question;
  EXPECT_EQ(run(std::move(next)).end, TurnEnd::Completed);
  // Exactly one: the turn that ran started its title task, and the failed one before it added
  // none.
  EXPECT_EQ(title_requests(server_), 1u);
  // The one scripted text answers the turn as well as the title request, which is why the title
  // equals the reply.
  EXPECT_EQ(rows("SELECT title FROM conversations")[0].get<std::string>(0), "Postgres API connection");
}

// Some providers number their calls anew in each reply, so call_0 can come back in the same
// conversation. If the provider's id alone identified a row, the second turn would collide with
// the first one or replace it.
TEST_F(TurnTest, ProviderCallIdReusedInALaterTurnKeepsBothRows) {
  for (int turn = 0; turn < 2; ++turn) {
    server_.replies({sse_reply({tool_call("call_0", "lookup", "{}"), finish("\"tool_calls\"")}), sse_reply({text_chunk("ok"), finish()})});
    auto result = run(request());
    ASSERT_EQ(result.end, TurnEnd::Completed);
  }
  auto calls = rows("SELECT message_id, tool_output FROM tool_calls");
  ASSERT_EQ(calls.size(), 2u);
  // The two rows have to belong to different replies, not just be two in number.
  EXPECT_NE(calls[0].get<std::string>(0), calls[1].get<std::string>(0));
}

// The reply is worth more than a single step, so a refused step row is skipped while the message
// and the other steps are kept.
TEST_F(TurnTest, StepRowThatFailsIsLeftOutAndTheRestLands) {
  // In SQLite, ABORT undoes the failing statement but leaves the transaction open with its earlier
  // changes, so the save can go on after it.
  pool_->execute("CREATE TRIGGER no_blocks BEFORE INSERT ON content_blocks BEGIN SELECT RAISE(ABORT, 'refused'); END");
  server_.replies({sse_reply({text_chunk("before"), tool_call("call_9", "lookup", "{}"), finish("\"tool_calls\"")}),
                   sse_reply({text_chunk("after"), finish()})});
  auto result = run(request());
  ASSERT_TRUE(result.message_id);
  EXPECT_EQ(last().name, "chat-complete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_blocks"), 0);
  // The call sits between the two refused texts, so its row shows that the save went on after the
  // first refusal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tool_calls"), 1);
}

// Without the message row its steps would have no owner, so nothing of the reply may stay. The
// answer had already streamed, yet the closing event must be chat-error, since a chat-complete
// would promise a message that is not stored.
TEST_F(TurnTest, FailedMessageRowLeavesNothingAndReportsTheSave) {
  pool_->execute(
      "CREATE TRIGGER no_replies BEFORE INSERT ON messages WHEN NEW.sender_type <> 'user' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  server_.replies({sse_reply({reasoning_chunk("think"), tool_call("call_1", "lookup", "{}"), finish("\"tool_calls\"")}),
                   sse_reply({text_chunk("x"), finish()})});
  auto result = run(request());
  EXPECT_FALSE(result.message_id);
  EXPECT_EQ(last().name, "chat-error");
  EXPECT_NE(last().payload["error"].get<std::string>().find("Failed to save message: "), std::string::npos);
  // Counts cannot be negative, so a sum of zero means that both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM thinking_steps") + count("SELECT COUNT(*) FROM tool_calls"), 0);
}


// Returns the first system message as text, writing out content that is not a string as JSON.
// Without a system message the result is empty, which no expectation below would accept.
std::string system_text(const json& body) {
  for (const auto& m : body["messages"]) {
    if (m["role"] == "system") return m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
  }
  return "";
}

// The request's own prompt stays in front, followed by the environment section and then the
// guidance. With tools disabled nothing is added, so the prompt has to arrive unchanged to the
// last character.
TEST_F(TurnTest, SystemPromptGetsEnvironmentAndGuidanceOnlyWithTools) {
  server_.reply(sse_reply({text_chunk("ok"), finish()}));
  auto with_tools = request();
  with_tools.system_prompt = "Be kind.";
  run(std::move(with_tools));
  const auto sent = system_text(json::parse(server_.last_request().body));
  EXPECT_TRUE(sent.starts_with("Be kind.\n\nYou are running on model lmstudio/m\n\n## Environment\n\n- Platform: linux\n"))
      << sent;
  EXPECT_NE(sent.find("\n\nVisual output: choose the format"), std::string::npos);

  auto without_tools = request();
  without_tools.system_prompt = "Translate.";
  without_tools.tools_disabled = true;
  run(std::move(without_tools));
  EXPECT_EQ(system_text(json::parse(server_.last_request().body)), "Translate.");
}

TEST_F(TurnTest, ModelWithoutVisionGetsTheImagesByReference) {
  // The catalogue is keyed by the normalized provider name, so the key is built with the same
  // function instead of being written out. Listing just "text" as input is what marks the model as
  // unable to see images.
  auto index = llm::parse_capabilities_catalog(
      R"({")" + std::string(llm::normalize_provider_type("lmstudio")) +
      R"(": {"name": "P", "models": {"m": {"modalities": {"input": ["text"], "output": ["text"]}}}}})");
  ASSERT_TRUE(index) << index.error();
  state_.capabilities = llm::new_capabilities_cache();
  // Has to happen before run(), which reads the model's abilities from state_ when it gathers the
  // facts.
  llm::install_capability_index(*state_.capabilities, std::move(*index), llm::CapabilitySource{});
  server_.reply(sse_reply({text_chunk("I see a file"), finish()}));

  auto r = request();
  r.turn_messages.back().images = {{"iVBORw0KGgo=", "image/png"}, {"iVBORw0KGgo=", "image/png"}};
  // The reference is separate from the image data above: the data is dropped for this model, while
  // the reference gives it a path it can use instead.
  r.image_files = {{"cat.png", "files/abc.png"}};
  run(std::move(r));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().name, "chat-warning");
  // The number 2 counts the images taken out of the messages, not the single file reference;
  // annotated says that the note with the reference was added.
  EXPECT_EQ(events_.front().payload, (json{{"conversation_id", conversation_id_},
                                           {"warning", "model_no_vision"},
                                           {"images", 2},
                                           {"annotated", true}}));
  const auto body = server_.last_request().body;
  EXPECT_EQ(body.find("iVBORw0KGgo"), std::string::npos) << "no image reaches the model";
  EXPECT_NE(body.find(R"(<image name=\"cat.png\" path=\"attachment://abc.png\" />)"), std::string::npos) << body;
}


// This calls the turn directly instead of through run(), because the stop has to come from inside
// the event handler, at the moment the first text goes out.
TEST_F(TurnTest, StopDuringTheStreamSavesThePartialReplyWithoutError) {
  Reply stalled = sse_reply({reasoning_chunk("plan"), text_chunk("Partial")});
  // Keeps the connection open without sending more, so the turn can end only through the stop and
  // not because the stream is over.
  stalled.stall_after_pieces = true;
  server_.reply(stalled);
  auto generation = register_generation();
  std::stop_source stop = generation->token();
  TurnContext ctx;
  ctx.state = state_;
  ctx.generation = generation;
  ctx.events = [&](std::string_view name, std::string payload) {
    events_.push_back({std::string(name), json::parse(payload)});
    // The stop arrives while the turn is still delivering this event, so the text "Partial" and
    // the reasoning before it have already been received.
    if (name == "chat-stream") stop.request_stop();  // the stop command
  };
  auto result = run_chat_turn(request(), facts_for(request()), std::move(ctx));
  // The handler refers to local variables of this test, so background jobs have to end before the
  // test does.
  EXPECT_TRUE(qm::test::wait_for_app_jobs());
  EXPECT_EQ(result.end, TurnEnd::Cancelled);
  ASSERT_TRUE(result.message_id);
  EXPECT_FALSE(state_.active_generations->contains(conversation_id_));
  EXPECT_EQ(last().name, "chat-complete");
  // Stopping also breaks off the stream, but that is what the user asked for and must not be shown
  // as a failure, unlike the connection the provider cuts.
  EXPECT_TRUE(last().payload["error"].is_null()) << "a stopped turn shows no stream error";
  // The join gives one row only if both the message and its single thinking step were saved.
  auto stored = rows("SELECT m.content, t.content FROM messages m JOIN thinking_steps t ON t.message_id = m.id "
                     "WHERE m.id = '" + *result.message_id + "'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].get<std::string>(0), "Partial");
  EXPECT_EQ(stored[0].get<std::string>(1), "plan");
}

}  // namespace
}  // namespace qm::chat
