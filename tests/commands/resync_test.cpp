// The two commands a page calls after its event stream lost events: the requests still waiting
// for the user, each in the payload its announcement carried, and the conversations whose turn
// still runs. What was answered, withdrawn or stopped is gone from the lists.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/commands/permissions/permissions.h"
#include "src/commands/questions/questions.h"
#include "src/commands/resync/resync.h"
#include "src/llm/permission/gate.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"
#include "src/router/router.h"
#include "tests/support/temp_folder.h"

namespace qm::commands::resync {
namespace {

using nlohmann::json;

// The interface's side of the event stream: what was announced, and a wait for it.
struct Announcements {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;

  EventSink sink() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), json::parse(payload));
      cv.notify_all();
    };
  }
  // Whether an event named `name` with "request_id" `id` came within a few seconds.
  bool saw(const std::string& name, const std::string& id) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& [n, p] : events)
        if (n == name && p.value("request_id", "") == id) return true;
      return false;
    });
  }
  // The payload of the first event named `name`.
  json first(const std::string& name) {
    std::unique_lock lock(mu);
    json found;
    cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& [n, p] : events)
        if (n == name) return found = p, true;
      return false;
    });
    return found;
  }
};

// The command as the page calls it, through the router, with the application's values.
json call(AppHandle& app, const std::string& name, const json& args = json::object()) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<qm::ipc::Response> answer;
  qm::ipc::Request r;
  r.command = name;
  r.body = args.dump();
  router::route_command(app, std::move(r), [&](qm::ipc::Response got) {
    std::lock_guard lock(mu);
    answer = std::move(got);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); })) return json();
  EXPECT_TRUE(answer->ok) << answer->json;
  return json::parse(answer->json);
}

struct PendingRequests : ::testing::Test {
  Announcements seen;
  AppHandle app;
  std::shared_ptr<state::AppState> st = std::make_shared<state::AppState>();
  std::shared_ptr<mcp::ElicitationBroker> elicitations = std::make_shared<mcp::ElicitationBroker>(seen.sink());

  void SetUp() override {
    st->pending_permissions = std::make_shared<state::PendingPermissions>();
    st->active_generations = std::make_shared<state::ActiveGenerations>();
    st->ask_user_broker = std::make_shared<llm::AskUserBroker>(seen.sink());
    app.managed.manage(st);
    app.managed.manage(elicitations);
  }

  std::shared_ptr<permission::PermissionGate> gate(const std::string& conversation_id) {
    permission::PermissionGate::Options o;
    o.conversation_id = conversation_id;
    o.owner = permission::new_turn_owner();
    o.pending_requests = st->pending_permissions;
    o.events = seen.sink();
    return std::make_shared<permission::PermissionGate>(std::move(o));
  }
};

TEST_F(PendingRequests, EachWaitingRequestIsListedAsAnnouncedAndGoesOnceAnswered) {
  EXPECT_EQ(call(app, "list_pending_requests"),
            (json{{"elicitations", json::array()}, {"permissions", json::array()}, {"questions", json::array()}}));

  // A permission card waits on the turn's thread until it is answered.
  auto card_gate = gate("conv-1");
  rt::CancellationToken turn;
  std::optional<permission::PermissionCheckResult> decided;
  std::thread asking([&] {
    decided = card_gate->ask_user_approval("write", json{{"path", "/w/a.txt"}, {"content", "x"}}, "/w/a.txt",
                                           std::nullopt, std::nullopt, turn);
  });
  json card = seen.first("permission-requested");
  ASSERT_TRUE(card.is_object());

  rt::CancellationToken question_turn;
  auto question = st->ask_user_broker->ask("conv-1", {{"why", "Why?", std::nullopt, false, {}}}, question_turn);
  json asked = seen.first("ask-user-requested");

  mcp::ElicitationPrompt prompt;
  prompt.message = "Your name?";
  prompt.schema = json{{"type", "object"}};
  auto elicitation = elicitations->elicit("srv", prompt, rt::CancellationToken());
  json elicited = seen.first("mcp-elicitation-requested");

  json listed = call(app, "list_pending_requests");
  EXPECT_EQ(listed, (json{{"elicitations", {elicited}}, {"permissions", {card}}, {"questions", {asked}}}));

  // Answered, each leaves the list.
  EXPECT_EQ(permissions::resolve_permission(*st, {card["request_id"], "allow-once", false}), true);
  asking.join();
  ASSERT_TRUE(decided && decided->allowed());
  EXPECT_TRUE(questions::resolve_ask_user(*st->ask_user_broker, asked["request_id"], "decline", {}));
  EXPECT_TRUE(elicitations->resolve_pending_elicitation(elicited["request_id"], {}));
  EXPECT_EQ(call(app, "list_pending_requests"),
            (json{{"elicitations", json::array()}, {"permissions", json::array()}, {"questions", json::array()}}));
  // And each answer is announced, so that every window that shows the card takes it away.
  EXPECT_TRUE(seen.saw("permission-resolved", card["request_id"]));
  EXPECT_TRUE(seen.saw("ask-user-resolved", asked["request_id"]));
  EXPECT_TRUE(seen.saw("mcp-elicitation-resolved", elicited["request_id"]));
}

TEST_F(PendingRequests, WhyCallsRanUnaskedAndWhereRepliesBrokeOffAreAnsweredPerConversation) {
  // Without the device-local records there is nothing to list.
  EXPECT_EQ(call(app, "list_tool_call_reasons", {{"conversationId", "conv-1"}}), json::object());
  EXPECT_EQ(call(app, "list_reply_notices", {{"conversationId", "conv-1"}}), json::object());

  test::TempFolder dir("resync-records");
  auto pool = db::open_pool((dir / "local.db").string());
  db::schema::create_local_schema(*pool->acquire());
  st->turn_records = std::make_shared<state::TurnRecords>(pool);
  st->turn_records->keep_reason("conv-1", "call-b", "runs in the sandbox");
  st->turn_records->keep_reason("conv-1", "call-a", "session or remembered grant");
  st->turn_records->keep_reason("conv-2", "call-c", "yolo mode");
  st->turn_records->keep_notice("conv-1", "reply-1", "The stream broke off");
  EXPECT_EQ(call(app, "list_tool_call_reasons", {{"conversationId", "conv-1"}}).dump(),
            R"({"call-a":"session or remembered grant","call-b":"runs in the sandbox"})");
  EXPECT_EQ(call(app, "list_reply_notices", {{"conversationId", "conv-1"}}), (json{{"reply-1", "The stream broke off"}}));
  EXPECT_EQ(call(app, "list_reply_notices", {{"conversationId", "conv-2"}}), json::object());
}

TEST_F(PendingRequests, ACardOfAStoppedTurnAndAWithdrawnQuestionAreNotListed) {
  auto card_gate = gate("conv-2");
  rt::CancellationToken turn;
  std::thread asking([&] {
    card_gate->ask_user_approval("write", json{{"path", "/w/b.txt"}}, "/w/b.txt", std::nullopt, std::nullopt, turn);
  });
  json card = seen.first("permission-requested");
  rt::CancellationToken question_turn;
  auto question = st->ask_user_broker->ask("conv-2", {{"why", "Why?", std::nullopt, false, {}}}, question_turn);
  ASSERT_EQ(call(app, "list_pending_requests")["permissions"].size(), 1u);

  // The stop ends the card's wait; its request stays registered until the turn closes it, but
  // no answer reaches it any more, so it is not shown again.
  turn.cancel();
  asking.join();
  EXPECT_EQ(st->pending_permissions->size(), 1u);
  question_turn.cancel();
  EXPECT_EQ(question->wait(rt::CancellationToken()).status, agent::tools::AskUserStatus::Cancelled);
  json listed = call(app, "list_pending_requests");
  EXPECT_EQ(listed["permissions"], json::array());
  EXPECT_EQ(listed["questions"], json::array());
}

TEST_F(PendingRequests, RunningGenerationsAreTheRegisteredConversations) {
  EXPECT_EQ(call(app, "list_running_generations"), json::array());
  auto b = state::GenerationEntry::register_turn(st->active_generations, "conv-b");
  auto a = state::GenerationEntry::register_turn(st->active_generations, "conv-a");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(call(app, "list_running_generations"), (json{"conv-a", "conv-b"}));
  // A stopped turn is still running until it has closed.
  st->active_generations->cancel("conv-b");
  EXPECT_EQ(call(app, "list_running_generations"), (json{"conv-a", "conv-b"}));
  b->release();
  EXPECT_EQ(call(app, "list_running_generations"), (json{"conv-a"}));
}

// A turn that ended on an error leaves that error for a page that lost its "chat-error"; the
// conversation's next turn makes it stale, and a turn that ends otherwise leaves none.
TEST_F(PendingRequests, TurnFailuresAreTheLastTurnsErrorUntilTheNextTurn) {
  EXPECT_EQ(call(app, "list_turn_failures"), json::object());
  auto a = state::GenerationEntry::register_turn(st->active_generations, "conv-a");
  auto b = state::GenerationEntry::register_turn(st->active_generations, "conv-b");
  ASSERT_TRUE(a && b);
  a->release("ProviderError: Provider answered 500: down");
  b->release();
  EXPECT_EQ(call(app, "list_turn_failures"), (json{{"conv-a", "ProviderError: Provider answered 500: down"}}));
  // Released twice (the command and the closing): the first one tells how it ended.
  a->release("a later text");
  EXPECT_EQ(call(app, "list_turn_failures")["conv-a"], "ProviderError: Provider answered 500: down");
  auto again = state::GenerationEntry::register_turn(st->active_generations, "conv-a");
  ASSERT_TRUE(again);
  EXPECT_EQ(call(app, "list_turn_failures"), json::object());
  again->release();
  EXPECT_EQ(call(app, "list_turn_failures"), json::object());
}

// The registry keeps the failures of the latest conversations only, each of a bounded length.
TEST_F(PendingRequests, TurnFailuresAreBounded) {
  const std::size_t n = state::ActiveGenerations::kKeptFailures + 3;
  for (std::size_t i = 0; i < n; ++i) {
    auto e = state::GenerationEntry::register_turn(st->active_generations, "conv-" + std::to_string(i));
    ASSERT_TRUE(e);
    e->release(i == n - 1 ? std::string(state::ActiveGenerations::kKeptFailureBytes + 10, 'x') : "failed " + std::to_string(i));
  }
  json listed = call(app, "list_turn_failures");
  EXPECT_EQ(listed.size(), state::ActiveGenerations::kKeptFailures);
  EXPECT_FALSE(listed.contains("conv-0"));
  EXPECT_FALSE(listed.contains("conv-2"));
  EXPECT_EQ(listed["conv-3"], "failed 3");
  EXPECT_EQ(listed["conv-" + std::to_string(n - 1)].get<std::string>().size(), state::ActiveGenerations::kKeptFailureBytes);
}

}  // namespace
}  // namespace qm::commands::resync
