// The elicitation broker's bookkeeping: each question ends exactly once, answered or
// withdrawn, with one "mcp-elicitation-resolved", and an answer that comes after the waiting
// side stopped changes nothing and gets false.
#include <gtest/gtest.h>

#include <mutex>

#include "src/commands/mcp/elicitation.h"
#include "src/mcp/elicitation.h"

namespace qm::mcp {
namespace {

using Action = ElicitationOutcome::Action;

struct Sink {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  EventSink fn() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(name), Json::parse(payload));
    };
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (auto& [e, _] : events) n += e == name;
    return n;
  }
  std::string last_id() {
    std::lock_guard lock(mu);
    return events.back().second["request_id"];
  }
};

ElicitationPrompt form() { return {ElicitationPrompt::Mode::Form, "m", Json::object(), ""}; }

TEST(ElicitationBroker, EachQuestionEndsOnce) {
  enum class End { AnswerFirst, WaiterStopped, TokenCancelled, Dropped };
  struct Case {
    const char* name;
    End end;
    std::optional<Action> waited;  // what the waiting side gets (none: nothing, it stopped)
    bool later_answer;             // what a later resolve gets
    std::size_t resolved_events;
  };
  const Case cases[] = {
      {"answered", End::AnswerFirst, Action::Accept, false, 1},
      {"waiting side stopped (time limit)", End::WaiterStopped, std::nullopt, false, 1},
      {"asking side cancelled its token", End::TokenCancelled, Action::Decline, false, 1},
      {"pending question dropped", End::Dropped, std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    ElicitationBroker broker(sink.fn());
    CancellationToken asking;
    auto pending = broker.elicit("srv", form(), asking);
    ASSERT_EQ(sink.count("mcp-elicitation-requested"), 1u);
    const std::string id = sink.last_id();
    EXPECT_EQ(broker.pending_count(), 1u);
    std::optional<ElicitationOutcome> got;
    switch (c.end) {
      case End::AnswerFirst:
        EXPECT_TRUE(broker.resolve_pending_elicitation(id, {Action::Accept, Json()}));
        got = pending->wait(CancellationToken());
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->content.is_null());  // "accept" without content
        break;
      case End::WaiterStopped: {
        CancellationToken stop;
        stop.cancel();
        got = pending->wait(stop);
        break;
      }
      case End::TokenCancelled:
        asking.cancel();
        got = pending->wait(CancellationToken());
        break;
      case End::Dropped:
        pending.reset();
        break;
    }
    EXPECT_EQ(got ? std::optional<Action>(got->action) : std::nullopt, c.waited);
    EXPECT_EQ(broker.resolve_pending_elicitation(id, {Action::Accept, {{"a", 1}}}), c.later_answer);
    pending.reset();
    EXPECT_EQ(sink.count("mcp-elicitation-resolved"), c.resolved_events);
    EXPECT_EQ(broker.pending_count(), 0u);
  }
}

TEST(ElicitationBroker, CommandActions) {
  struct Case {
    const char* action;
    std::optional<Json> content;
    std::optional<Action> delivered;  // none: the command fails and the question stays open
    Json content_seen;
  };
  const Case cases[] = {
      {"accept", Json{{"a", 1}}, Action::Accept, Json{{"a", 1}}},
      {"accept", std::nullopt, Action::Accept, Json()},
      {"decline", Json{{"a", 1}}, Action::Decline, Json()},
      {"cancel", Json{{"a", 1}}, Action::Cancel, Json()},
      {"Accept", std::nullopt, std::nullopt, Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Sink sink;
    ElicitationBroker broker(sink.fn());
    auto pending = broker.elicit("srv", form(), CancellationToken());
    const std::string id = sink.last_id();
    if (!c.delivered) {
      try {
        commands::mcp_elicitation::resolve_mcp_elicitation(broker, id, c.action, c.content);
        ADD_FAILURE() << "no error";
      } catch (const commands::CommandError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Unknown elicitation action: ") + c.action);
      }
      EXPECT_EQ(broker.pending_count(), 1u);
      continue;
    }
    EXPECT_TRUE(commands::mcp_elicitation::resolve_mcp_elicitation(broker, id, c.action, c.content));
    auto got = pending->wait(CancellationToken());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->action, *c.delivered);
    EXPECT_EQ(got->content, c.content_seen);
  }
}

}  // namespace
}  // namespace qm::mcp
