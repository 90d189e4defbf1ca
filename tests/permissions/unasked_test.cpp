// What the gate tells the interface about a call: why a write or a command ran without a
// question ("tool-call-allowed"), and which call a card holds until the user answers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/llm/permission/gate.h"
#include "src/llm/tools/ask_user_broker.h"
#include "tests/permissions/temp_home.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;
using namespace std::chrono_literals;
using nlohmann::json;

// Records what the gate or broker sends through its event sink, as name and parsed payload in
// order of arrival. The lock and the condition variable are needed because the approval test runs
// the gate on a second thread while the test thread waits for the card.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;

  // The returned function keeps a pointer to this object, so a Seen must outlive the gate or
  // broker that was given its sink. A payload that is not valid JSON throws out of the sink into
  // the sender.
  EventSink sink() {
    return [this](std::string_view e, std::string p) {
      std::lock_guard l(mu);
      events.emplace_back(std::string(e), json::parse(p));
      cv.notify_all();
    };
  }
  // Takes a copy of what has arrived so far and does not wait, so it is only conclusive once the
  // call under test has returned.
  std::vector<json> of(const std::string& name) {
    std::lock_guard l(mu);
    std::vector<json> out;
    for (const auto& [e, p] : events)
      if (e == name) out.push_back(p);
    return out;
  }
  // Waits up to ten seconds for an event of this name and returns the earliest one. On a timeout
  // it returns a JSON null, which is why callers check is_object() before they read fields.
  json first(const std::string& name) {
    std::unique_lock l(mu);
    // The condition looks through the stored events before sleeping, so an event that came in
    // before this call is found at once.
    cv.wait_for(l, 10s, [&] {
      for (const auto& [e, p] : events)
        if (e == name) return true;
      return false;
    });
    for (const auto& [e, p] : events)
      if (e == name) return p;
    return nullptr;
  }
};

// Without a pending store the gate gets one of its own that the test cannot reach. A test that has
// to answer a card passes its own store and resolves the request there.
std::shared_ptr<PermissionGate> make_gate(Seen& seen, GateMode mode, const TempHome& home,
                                          std::shared_ptr<PendingPermissionRequests> pending = nullptr) {
  PermissionGate::Options o;
  o.conversation_id = "conv-unasked";
  o.environment.workspace = home.workspace();
  o.environment.sandbox_enabled = true;
  o.pending_requests = pending ? pending : std::make_shared<PendingPermissionRequests>();
  o.events = seen.sink();
  o.mode = mode;
  return std::make_shared<PermissionGate>(std::move(o));
}

TEST(UnaskedCalls, TheGateSaysWhyAWriteOrACommandRanWithoutAQuestion) {
  TempHome home;
  const std::string inside = (home.workspace() / "a.txt").string();
  struct Case {
    GateMode mode;
    const char* tool;
    json args;
    std::optional<std::string> id;
    const char* reason;  // nullptr: nothing is said
    const char* tier;
  };
  const std::vector<Case> cases = {
      {GateMode::Ask, "bash", {{"command", "echo hi"}}, "c1", "runs in the sandbox", "exec"},
      {GateMode::Yolo, "write", {{"path", inside}, {"content", "x"}}, "c2", "yolo mode", "write"},
      {GateMode::Judged, "write", {{"path", inside}, {"content", "x"}}, "c3", "inside the workspace", "write"},
      // A read and a question to the user are no surprise; a call without an id names no card.
      {GateMode::Ask, "read", {{"path", inside}}, "c4", nullptr, ""},
      {GateMode::Ask, "ask_user", {{"questions", json::array()}}, "c5", nullptr, ""},
      {GateMode::Ask, "bash", {{"command", "echo hi"}}, std::nullopt, nullptr, ""},
  };
  // A new Seen and a new gate for each row keep one row's events out of the next row's count.
  for (const auto& c : cases) {
    Seen seen;
    auto gate = make_gate(seen, c.mode, home);
    auto result = gate->check_tool_call(c.tool, c.id, c.args, {});
    // The silent rows must be allowed as well, so that the missing event cannot be explained by a
    // refused call.
    ASSERT_TRUE(result.allowed()) << c.tool << " " << c.args.dump();
    auto said = seen.of("tool-call-allowed");
    if (!c.reason) {
      EXPECT_TRUE(said.empty()) << c.tool << ": " << json(said).dump();
      continue;
    }
    ASSERT_EQ(said.size(), 1u) << c.tool;
    // The whole object is compared, so an extra or missing field fails too. Reading *c.id is fine
    // here because the row without an id has no reason and has already left through the continue.
    EXPECT_EQ(said[0], (json{{"conversation_id", "conv-unasked"},
                             {"reason", c.reason},
                             {"tier", c.tier},
                             {"tool_call_id", *c.id},
                             {"tool_name", c.tool}}));
    EXPECT_EQ(result.reason, c.reason);
  }
}

// The gate call blocks on a second thread until its card is answered. The test thread waits for
// the card, answers it by the request_id it carries, and then looks at the decision.
TEST(UnaskedCalls, AnApprovalCardNamesTheCallItHolds) {
  TempHome home;
  Seen seen;
  auto pending = std::make_shared<PendingPermissionRequests>();
  auto gate = make_gate(seen, GateMode::Ask, home, pending);
  // This lies under the temporary root but not under home/work, the workspace, so Ask mode has to
  // put a question.
  const std::string outside = (home.root() / "elsewhere.txt").string();
  std::optional<PermissionCheckResult> decided;
  std::thread asking([&] {
    decided = gate->check_tool_call("write", "call-7", json{{"path", outside}, {"content", "x"}}, {});
  });
  json card = seen.first("permission-requested");
  ASSERT_TRUE(card.is_object());
  EXPECT_EQ(card["tool_call_id"], "call-7");
  ASSERT_TRUE(pending->resolve(card["request_id"], 0, 0));
  // The other thread writes decided without a lock, so it may be read only after the join.
  asking.join();
  ASSERT_TRUE(decided && decided->allowed());
  // Asked and answered: the card said it all, nothing more is told.
  EXPECT_TRUE(seen.of("tool-call-allowed").empty());
}

// No answer is given here: the test needs only the announcement, which has to carry both the
// call's id and its conversation.
TEST(UnaskedCalls, QuestionsNameTheCallThatWaitsForThem) {
  Seen seen;
  llm::AskUserBroker broker(seen.sink());
  rt::CancellationToken turn;
  auto pending = broker.ask("conv-q", {{"why", "Why?", std::nullopt, false, {}}}, turn, std::string("call-9"));
  json asked = seen.first("ask-user-requested");
  ASSERT_TRUE(asked.is_object());
  EXPECT_EQ(asked["tool_call_id"], "call-9");
  EXPECT_EQ(asked["conversation_id"], "conv-q");
}

}  // namespace
}  // namespace qm::permission_test
