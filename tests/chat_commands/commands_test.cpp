// The chat commands in-process over real databases: the registry entry of a turn from the
// command's check to the task's end, refusals that leave nothing behind, the stop command,
// regeneration and participants.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <tuple>

#include "platform/runtime/pool.h"
#include "src/chat/prepare/background.h"
#include "src/chat/send.h"
#include "src/commands/chat/chat.h"
#include "src/chat/prepare/participants.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/messages.h"
#include "tests/chat_commands/fixture.h"

namespace qm::chat_test {
namespace {

// The command face and the chat domain it calls, under one short name.
namespace chat {
using namespace qm::commands::chat;
using namespace qm::chat;
}  // namespace chat

// Builds the smallest set of arguments the tests send. The message id, the sibling and the stored
// model id keep their defaults, so a test sets just the field it is about.
chat::SendMessageArgs args(const std::string& conversation, const std::string& content) {
  chat::SendMessageArgs a;
  a.conversation_id = conversation;
  a.content = content;
  a.model.provider_type = "openai";
  a.model.model_id = "gpt-test";
  a.model.base_url = "http://127.0.0.1:9";  // nothing listens; the turn never gets that far here
  return a;
}

// Turns a refusal into text that one EXPECT can compare. Comparing with EXPECT_NE against "(no
// error)" therefore accepts any std::exception, whatever its message; something thrown that is not
// a std::exception passes through to the test runner.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

using ChatCommands = ChatFixture;

TEST_F(ChatCommands, RunningGenerationRefusesSendAndStoresNothing) {
  // The entry is registered by hand, so no task stands behind it and nothing but this test takes
  // it out again. That keeps the refusal free of timing.
  std::stop_source running;
  ASSERT_TRUE(st.active_generations->try_register(conversation, running));
  EXPECT_EQ(error_of([&] { chat::send_message(st, app, args(conversation, "hi")); }),
            "A generation is already running for this conversation");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  // The running turn's entry is untouched by the refusal.
  EXPECT_TRUE(st.active_generations->remove(conversation, running));
}

TEST_F(ChatCommands, RefusalsLeaveNoMessageAndNoRegistryEntry) {
  struct Case {
    const char* name;
    std::function<void(chat::SendMessageArgs&)> edit;
    std::string error;
  };
  // Each row edits otherwise valid arguments in one place, so the expected error can come from
  // that edit alone.
  const std::vector<Case> cases = {
      {"message id", [](auto& a) { a.message_id = "abc"; }, "Invalid message id: abc"},
      {"sibling unknown", [](auto& a) { a.sibling_of_message_id = "nope"; }, "Message not found: nope"},
      {"attachments", [](auto& a) {
         // 200 MiB + 1 byte over an image and a file: the first byte over the limit.
         // Moved in, never copied, so the test holds each big text once.
         a.images.emplace().push_back({"a.png", std::string(100 * 1024 * 1024, 'A'), "image/png"});
         // 104,857,600 bytes of image, the same of file, and the one-byte "x" make 209,715,201,
         // one more than 209,715,200. The message rounds, which is why it shows 200 MB for both
         // the size and the limit.
         a.files.emplace().push_back({"b.txt", std::string(100 * 1024 * 1024, 'b'), std::string("x"), "text/plain"});
       },
       "Attachments are too large to send (200 MB, limit 200 MB). Remove some attachments, or put large files in "
       "the working directory and ask the assistant to read them with its tools."},
  };
  for (const auto& c : cases) {
    // Fresh arguments for each case keep one edit from leaking into the next, and the previous
    // pair of big texts is not kept around.
    auto a = args(conversation, "hello world");
    c.edit(a);
    EXPECT_EQ(error_of([&] { chat::send_message(st, app, std::move(a)); }), c.error) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0) << c.name;
    // The search index is counted on its own, because a row left behind there need not show in the
    // count of messages.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 0) << c.name;
    // Checked without waiting: by the time the error reaches the caller, the conversation must
    // already be free.
    EXPECT_EQ(st.active_generations->size(), 0u) << c.name;
  }
  // A message id that is already stored fails on the insert and registers nothing either.
  auto first = chat::send_message(st, app, args(conversation, "one"));
  // The first turn has to be over before the second send. Otherwise that send would be refused
  // because a generation is running, and the check below, which accepts any error, would pass
  // without the insert being tried.
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  auto again = args(conversation, "two");
  again.message_id = first.id;
  EXPECT_NE(error_of([&] { chat::send_message(st, app, std::move(again)); }), "(no error)");
  // The one row is the first message; the failed insert neither added to it nor replaced it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(st.active_generations->size(), 0u);
}

TEST_F(ChatCommands, SendStoresTheMessageAndTheTurnLeavesTheRegistryWhenItEnds) {
  auto a = args(conversation, "hello world");
  // The upper-case hex digits matter: an id that was parsed and written out again in lower case
  // would fail the comparison below.
  a.message_id = "0190F0E0-0000-7000-8000-00000000000A";  // kept exactly as sent
  auto m = chat::send_message(st, app, std::move(a));
  EXPECT_EQ(m.id, "0190F0E0-0000-7000-8000-00000000000A");
  EXPECT_EQ(m.sender_type, "user");
  EXPECT_EQ(m.content, "hello world");
  EXPECT_FALSE(m.parent_id);
  // The stored message becomes the active leaf of its conversation, which is the place where the
  // next plain send attaches.
  EXPECT_EQ(db().query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = ?", conversation),
            m.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages_fts"), 1);
  // The turn (whatever its outcome) ends, and with it the conversation's entry.
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  // No sibling is named, so the parent comes from the active leaf. It is still the first message,
  // since the turn that failed to reach a model did not move it.
  auto next = chat::send_message(st, app, args(conversation, "again"));
  EXPECT_EQ(next.parent_id, m.id);
}

TEST_F(ChatCommands, ATurnWhoseAgentCannotBeBuiltFreesTheConversation) {
  auto a = args(conversation, "hello world");
  // The send itself accepts an unknown provider type and stores the message. The failure comes
  // later, in the turn, so it arrives as an event and not as an exception.
  a.model.provider_type = "no-such-provider";
  chat::send_message(st, app, std::move(a));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  // The event needs a wait of its own: the entry is removed before the error is announced, so an
  // empty registry does not mean that the event has gone out.
  EXPECT_TRUE(wait_until([&] { return !events->named("chat-error").empty(); }));
  EXPECT_NO_THROW(chat::send_message(st, app, args(conversation, "next")));
}

// Records each event with whether the conversation was still registered when it went out.
struct EventsWithRegistry : EventEmitter {
  // Must be the same registry the turn is entered in, or the recorded flag would say nothing about
  // that turn.
  std::shared_ptr<state::ActiveGenerations> registry;
  std::string conversation;
  std::mutex mu;
  std::vector<std::tuple<std::string, std::string, bool>> got;
  void emit(std::string_view event, std::string payload_json) override {
    // Read at the moment of the event, and before taking `mu`, so the recorder does not hold its
    // own lock while it calls into the registry.
    const bool registered = registry->contains(conversation);
    std::lock_guard lock(mu);
    got.emplace_back(std::string(event), std::move(payload_json), registered);
  }
};

TEST_F(ChatCommands, AFailureBeforeTheStreamEndsTheTurnWithOneErrorAfterFreeingTheConversation) {
  // A pool that is closed (as at exit, or one that no longer answers): the first read of the
  // turn's preparation fails.
  qm::test::TempFolder other{"closed"};
  // The copy shares the registry with `st` but gets a database of its own below, so closing that
  // pool leaves the fixture's database working. It is declared after the folder and so destroyed
  // before it.
  state::AppState closed = st;
  closed.db = db::init_database((other.path() / "data.db").string());
  closed.db.main->close();

  auto recorder = std::make_shared<EventsWithRegistry>();
  recorder->registry = st.active_generations;
  recorder->conversation = conversation;
  auto handle = std::make_shared<AppHandle>();
  handle->events = recorder;

  // Does by hand what a send would have done before its turn starts: the conversation is
  // registered first, and the entry then travels with the request.
  auto entry = state::GenerationEntry::register_turn(closed.active_generations, conversation);
  ASSERT_TRUE(entry);
  chat::ChatRequest r;
  r.state = closed;
  r.app = handle;
  r.args.conversation_id = conversation;
  r.args.content = "hello";
  r.args.model.provider_type = "openai";
  r.args.model.model_id = "gpt-test";
  r.args.model.base_url = "http://127.0.0.1:9";
  r.user_message_id = "0190f0e0-0000-7000-8000-0000000000f1";
  // The entry moves into the request, so the test keeps no hold on it that could make the
  // conversation look busy afterwards.
  r.generation = std::make_shared<state::GenerationEntry>(std::move(*entry));
  // Called directly and not through a send, and the results are read right after it returns, with
  // no wait. The test relies on the turn being over at that point.
  chat::process_chat_request(std::move(r));

  std::lock_guard lock(recorder->mu);
  // Other events may go out along the way; only the two kinds that close a turn are collected. Two
  // errors, or an error followed by a completion, would both break the count of one.
  std::vector<std::tuple<std::string, std::string, bool>> closing;
  for (const auto& e : recorder->got)
    if (std::get<0>(e) == "chat-error" || std::get<0>(e) == "chat-complete") closing.push_back(e);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(std::get<0>(closing[0]), "chat-error");
  const auto payload = nlohmann::json::parse(std::get<1>(closing[0]));
  EXPECT_EQ(payload["conversation_id"], conversation);
  EXPECT_FALSE(payload["error"].get<std::string>().empty());
  // With the opposite order, an interface that sends its next message on hearing of the end could
  // be refused because the old turn is still registered.
  EXPECT_FALSE(std::get<2>(closing[0])) << "the conversation is free before its turn announces its end";
  EXPECT_EQ(st.active_generations->size(), 0u);
}

TEST_F(ChatCommands, SiblingStartsANewBranchBesideAnEarlierMessage) {
  auto root = chat::send_message(st, app, args(conversation, "root"));
  // Each send here waits for the turn before it, since a conversation with a running turn refuses
  // the next message.
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  auto child = chat::send_message(st, app, args(conversation, "child"));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  auto a = args(conversation, "edited child");
  // The new message takes the parent of the message it names, not that message itself: root has
  // the child, and the edited child hangs under root too.
  a.sibling_of_message_id = child.id;
  auto sibling = chat::send_message(st, app, std::move(a));
  EXPECT_EQ(sibling.parent_id, root.id);
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  auto b = args(conversation, "second root");
  // A sibling of a message without a parent has no parent either, so the conversation now has two
  // roots.
  b.sibling_of_message_id = root.id;
  EXPECT_FALSE(chat::send_message(st, app, std::move(b)).parent_id);
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));

  // The child exists, but in another conversation. The refusal has to come from comparing the two
  // conversations, not from a failed lookup.
  auto other = db::insert_conversation(db(), "", std::nullopt).id;
  auto c = args(other, "x");
  c.sibling_of_message_id = child.id;
  EXPECT_EQ(error_of([&] { chat::send_message(st, app, std::move(c)); }),
            "Message " + child.id + " does not belong to conversation " + other);
}

// The turn is under way while its message is stored: a send that fails there must leave the
// conversation free when it answers, and its turn must never show anything.
TEST_F(ChatCommands, ASendWhoseMessageCannotBeStoredLeavesNoTurnBehind) {
  auto root = chat::send_message(st, app, args(conversation, "root"));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  // An empty registry is not enough, because a turn still has its closing event to send after it
  // leaves. Waiting for the executor lets the root turn finish completely before the rounds begin.
  ASSERT_TRUE(rt::turn_executor().wait_idle(std::chrono::steady_clock::now() + 10s));
  const auto other = db::insert_conversation(db(), "", std::nullopt).id;
  // Counts events of any name whose payload mentions the other conversation, so the root turn's
  // own events do not disturb the result.
  auto seen_for_other = [&] {
    std::lock_guard lock(events->mu);
    std::size_t n = 0;
    for (const auto& [name, payload] : events->got)
      if (payload.find(other) != std::string::npos) ++n;
    return n;
  };

  // The send and its turn run side by side, so one round could pass by lucky timing. Repeating it
  // gives an early event more chances to show.
  for (int round = 0; round < 5; ++round) {
    auto a = args(other, "edited");
    a.sibling_of_message_id = root.id;  // a message of another conversation: the insert refuses
    EXPECT_EQ(error_of([&] { chat::send_message(st, app, std::move(a)); }),
              "Message " + root.id + " does not belong to conversation " + other);
    EXPECT_EQ(st.active_generations->size(), 0u) << "the conversation is free when the send answers";
  }
  // Once the executor is idle, no turn is left that could still emit, so a count of zero is final
  // and not merely early.
  ASSERT_TRUE(rt::turn_executor().wait_idle(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(seen_for_other(), 0u);
  EXPECT_TRUE(db::load_branch_messages(db(), other, std::nullopt, std::nullopt).empty());

  // The next send of that conversation is taken and runs as usual.
  chat::send_message(st, app, args(other, "plain"));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  ASSERT_TRUE(rt::turn_executor().wait_idle(std::chrono::steady_clock::now() + 10s));
  std::size_t closings = 0;
  // Both closing events are counted together: how the turn ends does not matter here, only that it
  // ends once.
  for (const auto& name : {"chat-error", "chat-complete"})
    for (const auto& [n, payload] : events->named(name))
      if (payload.find(other) != std::string::npos) ++closings;
  EXPECT_EQ(closings, 1u);
}

TEST_F(ChatCommands, StopTriggersTheRunningTurnAndAnnouncesIt) {
  // With no turn registered, a stop reports false and announces nothing.
  EXPECT_FALSE(chat::stop_generation(st, *app, conversation));
  EXPECT_TRUE(events->named("generation-stopped").empty());

  std::stop_source running;
  ASSERT_TRUE(st.active_generations->try_register(conversation, running));
  EXPECT_FALSE(chat::stop_generation(st, *app, "X" + conversation));  // exact match only
  EXPECT_TRUE(chat::stop_generation(st, *app, conversation));
  // The test holds a stop source for the same stop state as the registry entry, so it sees the
  // request just as a running turn would.
  EXPECT_TRUE(running.stop_requested());
  EXPECT_TRUE(chat::stop_generation(st, *app, conversation));  // the entry stays until the turn ends
  auto stopped = events->named("generation-stopped");
  // Two stops succeeded and each was announced. The one with the wrong id and the one before
  // registration added no event.
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(stopped[0].second), (nlohmann::json{{"conversation_id", conversation}}));
  ASSERT_TRUE(st.active_generations->remove(conversation, running));
  // As soon as the entry is gone, the stop command is back to reporting that nothing runs.
  EXPECT_FALSE(chat::stop_generation(st, *app, conversation));
}

TEST_F(ChatCommands, ATurnNeverStartsOnADeletedModelOrAnUnusableProvider) {
  db().execute(
      "INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) VALUES "
      "('p1', 'P', 'openai', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  db().execute(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
      "('m1', 'M', 'p1', 'gpt-test', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  struct Case {
    const char* setup;
    const char* error;
  };
  // The cases share the same rows and build on each other, so their order counts. The second
  // enables the provider again, so that its error comes from the deletion. The third leaves the
  // provider deleted and still expects the model's error, which shows that the model is checked
  // first.
  const std::vector<Case> cases = {
      {"UPDATE providers SET is_enabled = 0", "Provider is disabled"},
      {"UPDATE providers SET is_enabled = 1, deleted_at = '2026-01-02T00:00:00+00:00'", "Provider not found"},
      {"UPDATE models SET is_deleted = 1", "Model not found"},
  };
  for (const auto& c : cases) {
    db().execute(c.setup);
    auto a = args(conversation, "hello world");
    // Naming a stored model is what brings its rows into play; the tests that leave this unset
    // send without any provider or model row.
    a.model_db_id = "m1";
    EXPECT_EQ(error_of([&] { chat::send_message(st, app, std::move(a)); }), c.error) << c.setup;
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0) << c.setup;
    EXPECT_EQ(st.active_generations->size(), 0u) << c.setup;
  }
}

TEST_F(ChatCommands, RegenerateResolvesTheTurnMessageAndMovesTheActiveLeaf) {
  auto user = chat::send_message(st, app, args(conversation, "question"));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  db::CreateMessageRequest reply;
  reply.conversation_id = conversation;
  reply.sender_type = "assistant";
  reply.content = "answer";
  auto answer = db::insert_message(db(), reply);
  db::CreateMessageRequest orphan = reply;
  // An unset parent puts a message under the active leaf, as with the answer above, which lands
  // under the question. An empty string asks for no parent at all.
  orphan.parent_id = "";
  auto root_reply = db::insert_message(db(), orphan);

  auto regen = [&](const std::string& conv, const std::string& id) {
    chat::RegenerateArgs a;
    a.conversation_id = conv;
    a.message_id = id;
    a.model.provider_type = "openai";
    a.model.model_id = "gpt-test";
    return error_of([&] { chat::regenerate_message(st, app, a); });
  };
  EXPECT_EQ(regen(conversation, "missing"), "Message not found: missing");
  // The message exists and the conversation "other" does not, yet the answer speaks of ownership.
  EXPECT_EQ(regen("other", answer.id), "Message " + answer.id + " does not belong to conversation other");
  EXPECT_EQ(regen(conversation, root_reply.id), "Message has no parent turn to regenerate from");
  EXPECT_EQ(st.active_generations->size(), 0u);

  EXPECT_EQ(regen(conversation, answer.id), "(no error)");
  // Read right after the command returns: the active leaf has already gone back from the answer to
  // its question, so a new answer would become a second branch beside the old one.
  EXPECT_EQ(db().query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = ?", conversation),
            user.id);
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  // The three are the question, the answer and the reply without a parent.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 3);  // nothing stored, nothing deleted

  // The parent row is still in the table, only marked as deleted, and the command must treat it as
  // absent.
  db().execute("UPDATE messages SET deleted_at = '2026-01-02T00:00:00+00:00' WHERE id = ?", user.id);
  EXPECT_EQ(regen(conversation, answer.id), "Parent message not found");
}

// The active leaf a regenerate moves to and the participants it brings are one commit: when
// that commit fails, neither is kept and no turn starts. The failure is real: a participant row
// that breaks a deferred constraint, which SQLite checks only when the commit comes.
TEST_F(ChatCommands, RegenerateKeepsNeitherWriteWhenItsCommitFails) {
  db().execute(
      "INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) VALUES "
      "('p1', 'P', 'openai', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  db().execute(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
      "('m1', 'Model One', 'p1', 'gpt-test', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  auto user = chat::send_message(st, app, args(conversation, "question"));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  db::CreateMessageRequest reply;
  reply.conversation_id = conversation;
  reply.sender_type = "assistant";
  reply.content = "answer";
  auto answer = db::insert_message(db(), reply);
  // Another branch is the active one; the regenerate would move back to the first.
  db::CreateMessageRequest other;
  other.conversation_id = conversation;
  other.sender_type = "user";
  other.content = "another question";
  other.parent_id = "";
  auto other_turn = db::insert_message(db(), other);
  // Makes the rollback visible. A regenerate that kept its first write would leave the first
  // question active, and one that kept nothing leaves this message.
  db::update_active_message(db(), conversation, other_turn.id);
  // Taken as a baseline and not assumed to be zero, since the send above may have brought
  // participants of its own.
  const auto participants = count("SELECT COUNT(*) FROM conversation_participants");

  db().execute("CREATE TABLE participant_trap (ref TEXT REFERENCES messages(id) DEFERRABLE INITIALLY DEFERRED)");
  // The trap is set only after the send, so the regenerate is the one to spring it. The insert
  // itself succeeds, because the missing message is looked up at the commit.
  db().execute(
      "CREATE TRIGGER participant_trap_on_insert AFTER INSERT ON conversation_participants "
      "BEGIN INSERT INTO participant_trap VALUES ('no-such-message'); END");

  chat::RegenerateArgs a;
  a.conversation_id = conversation;
  a.message_id = answer.id;
  // Without a stored model no new model participant would be added, and the trigger would have
  // nothing from it to fire on.
  a.model_db_id = "m1";
  a.model.provider_type = "openai";
  a.model.model_id = "gpt-test";
  EXPECT_NE(error_of([&] { chat::regenerate_message(st, app, a); }), "(no error)");
  EXPECT_EQ(db().query_scalar<std::string>("SELECT active_message_id FROM conversations WHERE id = ?", conversation),
            other_turn.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conversation_participants"), participants);
  // The trap row was written in the same transaction, so it has to vanish along with the
  // participant.
  EXPECT_EQ(count("SELECT COUNT(*) FROM participant_trap"), 0);
  EXPECT_EQ(st.active_generations->size(), 0u);
  (void)user;
}

TEST_F(ChatCommands, ParticipantsAreAddedOnceAndARemovedOneCanJoinAgain) {
  db().execute(
      "INSERT INTO providers (id, name, provider_type, is_enabled, created_at, updated_at) VALUES "
      "('p1', 'P', 'openai', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  db().execute(
      "INSERT INTO models (id, name, provider_id, model_id, created_at, updated_at) VALUES "
      "('m1', 'Model One', 'p1', 'gpt-test', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  // Reads the participants back as "type:name" pairs; removed ones are left out, which the checks
  // further down depend on.
  auto live = [&] {
    std::vector<std::string> out;
    for (const auto& p : db::load_participants(db(), conversation))
      out.push_back(p.participant_type + ":" + p.display_name.value_or(""));
    return out;
  };
  // Without a self user only the model joins.
  chat::ensure_participants(db(), conversation, std::string("m1"), std::nullopt);
  EXPECT_EQ(live(), (std::vector<std::string>{"model:Model One"}));
  db().execute(
      "INSERT INTO users (id, username, display_name, is_self, created_at, updated_at) VALUES "
      "('u1', 'me', 'Me', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')");
  chat::ensure_participants(db(), conversation, std::string("m1"), std::nullopt);
  // The repeated call finds both already present and must not add them again.
  chat::ensure_participants(db(), conversation, std::string("m1"), std::nullopt);
  const std::string self_name = "Me";
  EXPECT_EQ(live(), (std::vector<std::string>{"model:Model One", "user:" + self_name}));

  db().execute("UPDATE conversation_participants SET deleted_at = '2026-01-02T00:00:00+00:00' "
               "WHERE participant_type = 'model'");
  EXPECT_EQ(live().size(), 1u);
  // A removed participant does not count as present, so the same call that did nothing before now
  // brings the model back.
  chat::ensure_participants(db(), conversation, std::string("m1"), std::nullopt);
  EXPECT_EQ(live().size(), 2u);
  // An assistant id that names nothing adds no model either.
  chat::ensure_participants(db(), conversation, std::string("m2"), std::string("no-such-assistant"));
  EXPECT_EQ(live().size(), 2u);

  // A send brings its model into a new conversation together with its message.
  const auto fresh = db::insert_conversation(db(), "", std::nullopt).id;
  // A new conversation is needed, because the first already has both participants and could not
  // show that a send adds them.
  auto a = args(fresh, "hello");
  a.model_db_id = "m1";
  chat::send_message(st, app, std::move(a));
  ASSERT_TRUE(wait_until([&] { return st.active_generations->size() == 0; }));
  std::vector<std::string> joined;
  for (const auto& p : db::load_participants(db(), fresh)) joined.push_back(p.participant_type + ":" + p.participant_id.value_or(""));
  // Both join within one send and their order is not under test, so the list is sorted before it
  // is compared.
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<std::string>{"model:m1", "user:u1"}));
}

TEST_F(ChatCommands, ReusedAttachmentsAreLinkedInOrderAndAnnounced) {
  auto a = db::insert_file(db(), "a.csv", "text/csv", "a.csv", std::string(64, 'a'), 3);
  auto b = db::insert_file(db(), "b.txt", "text/plain", "b.txt", std::string(64, 'b'), 3);
  db::CreateMessageRequest r;
  r.conversation_id = conversation;
  r.sender_type = "user";
  r.content = "again";
  auto m = db::insert_message(db(), r);
  // The place in the list becomes the display order: the first file gets 0 and the second gets 1.
  chat::relink_reused_attachments(st, app, conversation, m.id, {a.id, b.id});
  chat::relink_reused_attachments(st, app, conversation, m.id, {a.id});  // an existing link stays
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_attachments"), 2);
  EXPECT_EQ(db().query_scalar<std::int64_t>("SELECT display_order FROM message_attachments WHERE attachment_id = ?", b.id),
            1);
  auto updates = events->named("attachment-update");
  // Links and announcements differ on purpose: two files linked, then one linked again, give two
  // rows but three events, in the order first, second, first.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(updates[0].second),
            (nlohmann::json{{"message_id", m.id}, {"conversation_id", conversation}, {"attachment_id", a.id}}));
  EXPECT_EQ(nlohmann::json::parse(updates[1].second)["attachment_id"], b.id);
}

}  // namespace
}  // namespace qm::chat_test
