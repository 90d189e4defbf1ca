// The ask-user broker and its command: one answer per request, withdrawal when the turn stops
// or the call is dropped, and the events the interface sees.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "src/commands/questions/questions.h"
#include "src/llm/tools/ask_user_broker.h"

namespace qm::llm {
namespace {

using agent::tools::AskUserStatus;
using nlohmann::json;

// The sink may be called from one thread while the test reads from another, as when a wait runs in
// std::async, so the mutex guards both sides. Each test declares its Recorder before the broker;
// locals are destroyed in reverse order, so the recorder outlives the broker that calls into it.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  // The lambda holds a raw pointer to this recorder, so the recorder must not move or die while
  // the sink is in use. The name arrives as a view and is copied, because the view need not stay
  // valid after the call.
  EventSink emitter() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), std::move(payload));
    };
  }
  // Hands back a copy made under the lock, so a test can index it freely while further events come
  // in.
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard lock(mu);
    return events;
  }
};

// The two options cover both shapes: o1 is recommended and has no description, o2 has a
// description with quotes in it, so the payload test also pins the escaping.
std::vector<AskUserQuestion> one_question() {
  AskUserQuestion q{"db", "Which database?", std::nullopt, false,
                    {{"o1", "SQLite", std::nullopt, true}, {"o2", "Postgres", "Server \"pg\"", false}}};
  return {q};
}

// ask() gives back a handle and not the id, so the tests read the id out of the announced payload,
// just as a window would have to.
std::string request_id_of(const std::string& payload) { return json::parse(payload)["request_id"]; }

TEST(AskUserBroker, RequestedPayloadHasSortedKeysAndNulls) {
  Recorder rec;
  AskUserBroker broker(rec.emitter());
  rt::CancellationToken turn;
  // The handle has to stay in a variable: destroying it withdraws the request, and the pending
  // count at the end would then be 0 instead of 1.
  auto pending = broker.ask("conv-1", one_question(), turn);
  auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ask-user-requested");
  const std::string id = request_id_of(events[0].second);
  // 36 characters is the text form of a UUID. Index 14 follows 8 digits, a dash, 4 digits and a
  // dash, and holds the version digit, so '7' means a time-ordered version 7 id.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '7');
  // Compared as text and not as parsed JSON, since parsing would hide a change in key order.
  // Absent header and description are written as null, not left out.
  EXPECT_EQ(events[0].second,
            "{\"conversation_id\":\"conv-1\",\"questions\":[{\"header\":null,\"id\":\"db\",\"multi\":false,\"options\":["
            "{\"description\":null,\"id\":\"o1\",\"label\":\"SQLite\",\"recommended\":true},"
            "{\"description\":\"Server \\\"pg\\\"\",\"id\":\"o2\",\"label\":\"Postgres\",\"recommended\":false}],"
            "\"question\":\"Which database?\"}],\"request_id\":\"" +
                id + "\"}");
  EXPECT_EQ(broker.pending_count(), 1u);
}

TEST(AskUserBroker, AnsweredOnceAndLaterAnswersChangeNothing) {
  Recorder rec;
  AskUserBroker broker(rec.emitter());
  rt::CancellationToken turn, call;
  auto pending = broker.ask("conv", one_question(), turn);
  const std::string id = request_id_of(rec.snapshot()[0].second);
  // wait() blocks until there is an outcome, so it runs on its own thread. The answer may come
  // before or after that thread starts waiting; both orders must give the same result.
  auto waited = std::async(std::launch::async, [&] { return pending->wait(call); });

  // An unknown id is reported by false, without an exception, and leaves the real request open for
  // the submit that follows.
  EXPECT_FALSE(broker.resolve_pending_ask_user("not-a-request", {AskUserStatus::Declined, {}}));
  EXPECT_TRUE(commands::questions::resolve_ask_user(broker, id, "submit", {{"db", {"o2"}, "because"}}));
  // The first answer has settled the request, so a decline that comes later returns false and
  // cannot turn the Answered status below into Declined.
  EXPECT_FALSE(commands::questions::resolve_ask_user(broker, id, "decline", {}));
  const AskUserOutcome got = waited.get();
  EXPECT_EQ(got.status, AskUserStatus::Answered);
  ASSERT_EQ(got.answers.size(), 1u);
  EXPECT_EQ(got.answers[0].selected, std::vector<std::string>{"o2"});
  // Destroying the handle of a settled request must stay silent. It is dropped before the snapshot
  // so that a wrong withdrawal event would show up as a third entry.
  pending.reset();
  // An answered request is announced once, as answered (not as withdrawn), so that every
  // window takes its card away; the later answer announces nothing.
  const auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (std::pair<std::string, std::string>{
                           "ask-user-resolved", "{\"answered\":true,\"request_id\":\"" + id + "\"}"}));
  EXPECT_EQ(broker.pending_count(), 0u);
}

TEST(AskUserBroker, ActionsMapToOutcomes) {
  // `kept` is the number of answers that survive into the outcome. Decline is sent with one answer
  // and keeps 0, discuss keeps its 1, and a submit with no answers still counts as Answered.
  struct Case {
    std::string action;
    std::vector<AskUserAnswer> answers;
    AskUserStatus status;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"submit", {}, AskUserStatus::Answered, 0},
      {"discuss", {{"db", {}, "let's talk"}}, AskUserStatus::Discuss, 1},
      {"decline", {{"db", {"o1"}, std::nullopt}}, AskUserStatus::Declined, 0},
  };
  for (const auto& c : cases) {
    rt::CancellationToken turn, call;
    // A fresh recorder and broker for each case make snapshot()[0] the event of this case's own
    // request.
    Recorder rec;
    AskUserBroker recorded(rec.emitter());
    auto p = recorded.ask("conv", one_question(), turn);
    const std::string id = request_id_of(rec.snapshot()[0].second);
    EXPECT_TRUE(commands::questions::resolve_ask_user(recorded, id, c.action, c.answers)) << c.action;
    // Here the wait starts after the answer was given, on the same thread, so the outcome has to
    // be held for the handle; otherwise this call would block.
    const AskUserOutcome got = p->wait(call);
    EXPECT_EQ(got.status, c.status) << c.action;
    EXPECT_EQ(got.answers.size(), c.kept) << c.action;
  }
}

TEST(AskUserBroker, RefusedCallsLeaveTheQuestionOpen) {
  Recorder rec;
  AskUserBroker broker(rec.emitter());
  rt::CancellationToken turn, call;
  auto pending = broker.ask("conv", one_question(), turn);
  const std::string id = request_id_of(rec.snapshot()[0].second);
  try {
    // Action names are matched with their letter case. An unknown one throws instead of returning
    // false, so a caller can tell a bad call from a request that is already closed.
    commands::questions::resolve_ask_user(broker, id, "Submit", {});
    ADD_FAILURE() << "a capitalised action was accepted";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "Unknown ask_user action: Submit");
  }
  const std::string huge(commands::questions::kMaxAnswerBytes, 'x');
  // The typed text alone is exactly as long as the limit, 1048576 bytes. The message reports
  // 1048578, so the two bytes on top come from the rest of the answer: the text is not the only
  // thing measured.
  try {
    commands::questions::resolve_ask_user(broker, id, "submit", {{"db", {}, huge}});
    ADD_FAILURE() << "an oversized answer was accepted";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "Answers are too large (1048578 bytes, limit 1048576 bytes). Shorten the typed answers.");
  }
  // Both refusals must come before the request is settled. It is still pending here, and the valid
  // submit that follows succeeds.
  EXPECT_EQ(broker.pending_count(), 1u);
  EXPECT_TRUE(commands::questions::resolve_ask_user(broker, id, "submit", {}));
  EXPECT_EQ(pending->wait(call).status, AskUserStatus::Answered);
}

TEST(AskUserBroker, StoppedTurnWithdrawsTheQuestionOnce) {
  Recorder rec;
  AskUserBroker broker(rec.emitter());
  rt::CancellationToken turn, call;
  auto pending = broker.ask("conv", one_question(), turn);
  const std::string id = request_id_of(rec.snapshot()[0].second);
  auto waited = std::async(std::launch::async, [&] { return pending->wait(call); });
  // Only the turn's token is cancelled; the `call` token given to wait() is untouched. The wait
  // must end as Cancelled whether it had already begun or not.
  turn.cancel();
  EXPECT_EQ(waited.get().status, AskUserStatus::Cancelled);
  EXPECT_FALSE(commands::questions::resolve_ask_user(broker, id, "submit", {}));
  // The stop has already announced the withdrawal, so dropping the handle must not announce it
  // again: one requested and one resolved event make 2.
  pending.reset();
  auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "ask-user-resolved");
  // A withdrawal has no `answered` key, which is how a listener tells it from the answered case,
  // where the same event carries answered:true.
  EXPECT_EQ(events[1].second, "{\"request_id\":\"" + id + "\"}");
  EXPECT_EQ(broker.pending_count(), 0u);
}

TEST(AskUserBroker, DroppedCallOrUnawaitedRequestIsWithdrawn) {
  Recorder rec;
  AskUserBroker broker(rec.emitter());
  rt::CancellationToken turn, call;
  // Two requests of one conversation are open at the same time, each with its own id and handle.
  auto waited_on = broker.ask("conv", one_question(), turn);
  auto never_awaited = broker.ask("conv", one_question(), turn);
  const std::string first = request_id_of(rec.snapshot()[0].second);
  const std::string second = request_id_of(rec.snapshot()[1].second);
  call.cancel();  // the agent run that made the call is gone
  // The token was cancelled before the wait begins, so this returns without blocking and withdraws
  // the first request only.
  EXPECT_EQ(waited_on->wait(call).status, AskUserStatus::Cancelled);
  // No one ever waits on this handle; destroying it is what withdraws the second request.
  never_awaited.reset();
  EXPECT_FALSE(broker.resolve_pending_ask_user(first, {AskUserStatus::Answered, {}}));
  EXPECT_FALSE(broker.resolve_pending_ask_user(second, {AskUserStatus::Answered, {}}));
  auto events = rec.snapshot();
  ASSERT_EQ(events.size(), 4u);
  // Events 0 and 1 are the two requests. The withdrawals follow in the order they were caused: the
  // cancelled wait first, then the dropped handle.
  EXPECT_EQ(events[2], (std::pair<std::string, std::string>{"ask-user-resolved", "{\"request_id\":\"" + first + "\"}"}));
  EXPECT_EQ(events[3], (std::pair<std::string, std::string>{"ask-user-resolved", "{\"request_id\":\"" + second + "\"}"}));
  waited_on.reset();
  EXPECT_EQ(rec.snapshot().size(), 4u);
}

}  // namespace
}  // namespace qm::llm
