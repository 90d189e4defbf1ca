// The agent loop against a fake provider speaking the Chat Completions stream: tool rounds,
// parallel calls, reasoning, hooks, cancellation and connection reuse.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent-core/agent/agent.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/pool.h"
#include "tests/agent_core/dialect_cases.h"
#include "tests/agent_core/fake_provider.h"

namespace qm::agent {
namespace {

using providers::testing::FakeProvider;
using providers::testing::Reply;
using nlohmann::json;

// One streamed answer: Chat Completions chunks, a usage chunk and the terminal frame.
Reply answer(const std::vector<json>& deltas, const std::string& finish) {
  Reply r;
  std::string body;
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    json c = {{"id", "c"}, {"object", "chat.completion.chunk"},
              {"choices", {{{"index", 0}, {"delta", deltas[i]}, {"finish_reason", nullptr}}}}};
    if (i + 1 == deltas.size()) c["choices"][0]["finish_reason"] = finish;
    r.pieces.push_back("data: " + c.dump() + "\n\n");
  }
  r.pieces.push_back(R"(data: {"id":"c","choices":[],"usage":{"prompt_tokens":10,"completion_tokens":3,"total_tokens":13}})"
                     "\n\n");
  r.pieces.push_back("data: [DONE]\n\n");
  return r;
}

Reply text_answer(const std::vector<std::string>& pieces) {
  std::vector<json> deltas;
  for (const auto& p : pieces) deltas.push_back({{"content", p}});
  return answer(deltas, "stop");
}

struct Call {
  std::string id, name, args;
};

Reply tool_answer(const std::vector<Call>& calls, const std::string& text = "") {
  std::vector<json> deltas;
  if (!text.empty()) deltas.push_back({{"content", text}});
  for (std::size_t i = 0; i < calls.size(); ++i)
    deltas.push_back({{"tool_calls",
                       {{{"index", i}, {"id", calls[i].id}, {"type", "function"},
                         {"function", {{"name", calls[i].name}, {"arguments", calls[i].args}}}}}}});
  return answer(deltas, "tool_calls");
}

// "lookup": answers "found <q>", counting its calls.
class LookupTool final : public Tool {
 public:
  std::string name() const override { return "lookup"; }
  std::string description() const override { return "Looks a word up."; }
  ToolSchema schema() const override {
    return Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})");
  }
  ToolResult call(const Json& args, const ToolContext&) const override {
    ++calls;
    if (!args.contains("q") || !args["q"].is_string()) return std::unexpected(ToolError{"missing q"});
    return text_output("found " + args["q"].get<std::string>());
  }
  mutable std::atomic<int> calls{0};
};

// "meet": returns only once `expected` calls are inside it at the same time, or says it was
// alone after a generous wait; so calls run one after another show as "alone".
class MeetTool final : public Tool {
 public:
  explicit MeetTool(int expected) : expected_(expected) {}
  std::string name() const override { return "meet"; }
  std::string description() const override { return "Waits for company."; }
  ToolSchema schema() const override { return Json::parse(R"({"type":"object"})"); }
  ToolResult call(const Json& args, const ToolContext& ctx) const override {
    std::unique_lock lock(mu_);
    ++inside_;
    cv_.notify_all();
    bool met = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= expected_; });
    return text_output((met ? "together " : "alone ") + args.value("n", std::string()) + " " + ctx.call_id);
  }

 private:
  int expected_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int inside_ = 0;
};

// Blocks until its call is cancelled.
class BlockingTool final : public Tool {
 public:
  std::string name() const override { return "wait"; }
  std::string description() const override { return "Waits until stopped."; }
  ToolSchema schema() const override { return Json::parse(R"({"type":"object"})"); }
  ToolResult call(const Json&, const ToolContext& ctx) const override {
    entered.set(true);
    rt::sleep_for(std::chrono::seconds(30), ctx.cancel);
    return text_output(ctx.cancel.is_cancelled() ? "stopped" : "slept");
  }
  rt::OneShot<bool> entered;
};

class ThrowingTool final : public Tool {
 public:
  std::string name() const override { return "boom"; }
  std::string description() const override { return "Throws."; }
  ToolSchema schema() const override { return Json{{"type", "object"}}; }
  ToolResult call(const Json&, const ToolContext&) const override { throw std::runtime_error("disk on fire"); }
};

class Refuser final : public Hook {
 public:
  ToolCallDecision before_tool_call(const providers::ToolCall& call, const ToolContext&) override {
    seen.push_back(call.name + " " + call.arguments.dump());
    return ToolCallDecision::refuse("Permission denied: not in this folder");
  }
  std::vector<std::string> seen;
};

// Records what every operation saw, in order.
class Recorder final : public Hook {
 public:
  void before_model_call(const providers::CompletionRequest& r) override {
    log("model " + std::to_string(r.chat_history.size()));
  }
  void after_model_step(const providers::AssistantMessage& a) override { log("step " + std::to_string(a.content.size())); }
  ToolCallDecision before_tool_call(const providers::ToolCall& c, const ToolContext& ctx) override {
    log("before " + c.name + " " + ctx.call_id);
    return ToolCallDecision::proceed();
  }
  void after_tool_call(const providers::ToolCall& c, const ToolContext&, ToolOutput& out) override {
    log("after " + c.name);
    out.push_back(providers::Text{"(checked)"});
  }
  std::vector<std::string> events;

 private:
  void log(std::string e) {
    std::lock_guard lock(mu_);
    events.push_back(std::move(e));
  }
  std::mutex mu_;
};

providers::ModelHandle model_at(const FakeProvider& server) {
  auto client = providers::build_openai_client(server.base_url() + "/v1", "sk-test", providers::build_http_client());
  return std::make_shared<providers::OpenAiCompatModel>(*client, "m");
}

providers::Message user(std::string text) { return providers::UserMessage{{providers::Text{std::move(text)}}}; }

// The item kinds of a run, in order: "text", "reasoning", "call", "result", "final", "error".
std::vector<std::string> kinds_of(const std::vector<std::expected<AgentItem, AgentStreamError>>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    if (!i) {
      out.push_back("error");
      continue;
    }
    static const char* names[] = {"text", "reasoning", "reasoning", "call", "result", "image", "final"};
    std::string k = names[i->index()];
    if (k == "text" && !out.empty() && out.back() == "text") continue;
    out.push_back(k);
  }
  return out;
}

struct Collected {
  AgentRun run;
  std::vector<std::expected<AgentItem, AgentStreamError>> items;
};

Collected run_agent(const Agent& agent, std::string prompt, rt::CancellationToken token = {}, std::size_t steps = kMaxAgentSteps) {
  Collected c;
  c.run = agent.run(user(std::move(prompt)), {}, token,
                    [&](const auto& item) {
                      c.items.push_back(item);
                      return true;
                    },
                    steps);
  return c;
}

// The "tool" messages a request carried, as (tool_call_id, content).
std::vector<std::pair<std::string, std::string>> tool_messages(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  const json parsed = json::parse(body);
  for (const json& m : parsed["messages"])
    if (m["role"] == "tool") out.emplace_back(m["tool_call_id"], m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump());
  return out;
}

TEST(AgentLoop, RunsTwoToolRoundsAndFeedsEachResultBack) {
  FakeProvider server;
  server.reuse_connections();
  server.replies({tool_answer({{"c1", "lookup", R"({"q":"apple"})"}}, "Let me look."),
                  tool_answer({{"c2", "lookup", R"({"q":"pear"})"}}), text_answer({"Both ", "found."})});
  auto lookup = std::make_shared<LookupTool>();
  Agent agent = AgentBuilder(model_at(server)).system_prompt("Be brief.").tool(lookup).build();

  Collected c = run_agent(agent, "Find apple and pear.");

  EXPECT_EQ(kinds_of(c.items), (std::vector<std::string>{"text", "call", "result", "call", "result", "text", "final"}));
  EXPECT_EQ(c.run.answer, "Let me look.Both found.");
  ASSERT_TRUE(c.run.final);
  EXPECT_EQ(c.run.final->steps, 3u);
  EXPECT_EQ(c.run.final->usage.input_tokens, 30u);
  EXPECT_EQ(c.run.final->stops.size(), 3u);
  EXPECT_EQ(c.run.final->stops.back().reason, "stop");
  EXPECT_TRUE(c.run.errors.empty());
  EXPECT_EQ(lookup->calls, 2);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  json first = json::parse(requests[0].body);
  EXPECT_EQ(first["tools"][0]["function"]["name"], "lookup");
  // Every step offers the run's tools, not only the first.
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(json::parse(requests[i].body)["tools"], first["tools"]) << i;
  EXPECT_EQ(first["messages"][0], (json{{"role", "system"}, {"content", "Be brief."}}));
  EXPECT_EQ(tool_messages(requests[1].body), (std::vector<std::pair<std::string, std::string>>{{"c1", "found apple"}}));
  EXPECT_EQ(tool_messages(requests[2].body),
            (std::vector<std::pair<std::string, std::string>>{{"c1", "found apple"}, {"c2", "found pear"}}));
  // The model's own turn goes back with its text and call.
  json assistant = json::parse(requests[1].body)["messages"][2];
  EXPECT_EQ(assistant["role"], "assistant");
  EXPECT_EQ(assistant["tool_calls"][0]["id"], "c1");
  EXPECT_EQ(server.connection_count(), 1u) << "every turn of the run must reuse the first connection";
}

TEST(AgentLoop, RunsTheCallsOfOneTurnAtTheSameTimeAndKeepsTheirOrder) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "meet", R"({"n":"1"})"}, {"c2", "meet", R"({"n":"2"})"}, {"c3", "meet", R"({"n":"3"})"}}),
                  text_answer({"ok"})});
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<MeetTool>(3)).build();

  Collected c = run_agent(agent, "Meet.");

  std::vector<std::string> results;
  for (const auto& i : c.items)
    if (i && std::holds_alternative<AgentToolResult>(*i)) {
      const auto& r = std::get<AgentToolResult>(*i);
      results.push_back(r.id + ": " + std::get<providers::Text>(r.content[0]).text);
    }
  EXPECT_EQ(results, (std::vector<std::string>{"c1: together 1 c1", "c2: together 2 c2", "c3: together 3 c3"}));
  EXPECT_EQ(tool_messages(server.requests().at(1).body),
            (std::vector<std::pair<std::string, std::string>>{
                {"c1", "together 1 c1"}, {"c2", "together 2 c2"}, {"c3", "together 3 c3"}}));
  EXPECT_EQ(c.run.answer, "ok");
}

// "busy": holds its call for a moment, counting how many calls are inside at once and where
// they run.
class BusyTool final : public Tool {
 public:
  std::string name() const override { return "busy"; }
  std::string description() const override { return "Takes a moment."; }
  ToolSchema schema() const override { return Json::parse(R"({"type":"object"})"); }
  ToolResult call(const Json&, const ToolContext& ctx) const override {
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (rt::tool_executor().runs_here()) ++on_executor;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return text_output("done " + ctx.call_id);
  }
  mutable std::atomic<int> inside{0}, most{0}, on_executor{0};
};

std::vector<std::string> result_texts(const Collected& c) {
  std::vector<std::string> out;
  for (const auto& i : c.items)
    if (i && std::holds_alternative<AgentToolResult>(*i)) {
      const auto& r = std::get<AgentToolResult>(*i);
      out.push_back(r.id + ": " + std::get<providers::Text>(r.content[0]).text);
    }
  return out;
}

TEST(AgentLoop, TheCallsOfAStepRunOnTheBoundedToolExecutorAndGoOnWhenItIsFull) {
  constexpr int kCalls = 40;
  std::vector<Call> calls;
  std::vector<std::string> expected;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back({"c" + std::to_string(i), "busy", "{}"});
    expected.push_back("c" + std::to_string(i) + ": done c" + std::to_string(i));
  }
  FakeProvider server;
  server.replies({tool_answer(calls), text_answer({"ok"}), tool_answer(calls), text_answer({"ok"})});
  auto busy = std::make_shared<BusyTool>();
  Agent agent = AgentBuilder(model_at(server)).tool(busy).build();

  Collected c = run_agent(agent, "Work.");
  EXPECT_EQ(result_texts(c), expected);
  EXPECT_GT(busy->on_executor.load(), 0);
  // The executor's workers and the step's own thread, never a thread per call.
  EXPECT_LE(busy->most.load(), static_cast<int>(rt::tool_executor().max_threads()) + 1);

  // Every worker held by other work: the step runs its calls on its own thread.
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  const auto workers = rt::tool_executor().max_threads();
  for (std::size_t i = 0; i < workers; ++i)
    rt::tool_executor().post([&] {
      ++holding;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (holding.load() < static_cast<int>(workers) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(holding.load(), static_cast<int>(workers));
  busy->on_executor = 0;
  Collected full = run_agent(agent, "Work again.");
  release = true;
  EXPECT_EQ(result_texts(full), expected);
  EXPECT_EQ(busy->on_executor.load(), 0);
  EXPECT_EQ(full.run.answer, "ok");
  EXPECT_TRUE(rt::tool_executor().wait_idle(rt::deadline_in(std::chrono::seconds(20))));
}

TEST(AgentLoop, PassesReasoningOnAndSendsItBackWithTheTurn) {
  FakeProvider server;
  server.replies({answer({{{"reasoning_content", "Think "}}, {{"reasoning_content", "twice."}}, {{"content", "Hm."}},
                          {{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"type", "function"},
                                            {"function", {{"name", "lookup"}, {"arguments", R"({"q":"x"})"}}}}}}}},
                         "tool_calls"),
                  answer({{{"reasoning_content", "Done."}}, {{"content", "X."}}}, "stop")});
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<LookupTool>()).build();

  Collected c = run_agent(agent, "Think.");

  EXPECT_EQ(kinds_of(c.items),
            (std::vector<std::string>{"reasoning", "reasoning", "text", "call", "result", "reasoning", "text", "final"}));
  std::string deltas;
  for (const auto& i : c.items)
    if (i && std::holds_alternative<AgentReasoningDelta>(*i)) deltas += std::get<AgentReasoningDelta>(*i).text + "|";
  EXPECT_EQ(deltas, "Think |twice.|Done.|");
  EXPECT_EQ(c.run.reasoning, "Think twice.Done.");
  EXPECT_EQ(c.run.answer, "Hm.X.");
  json assistant = json::parse(server.requests().at(1).body)["messages"][1];
  EXPECT_EQ(assistant.value("reasoning_content", ""), "Think twice.");
}

TEST(AgentLoop, ARefusalReachesTheModelAsTheToolResultAndTheToolNeverRuns) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "lookup", R"({"q":"secret"})"}}), text_answer({"Understood."})});
  auto lookup = std::make_shared<LookupTool>();
  auto refuser = std::make_shared<Refuser>();
  Agent agent = AgentBuilder(model_at(server)).tool(lookup).hook(refuser).build();

  Collected c = run_agent(agent, "Read it.");

  EXPECT_EQ(lookup->calls, 0);
  EXPECT_EQ(refuser->seen, (std::vector<std::string>{R"(lookup {"q":"secret"})"}));
  const AgentToolResult* result = nullptr;
  for (const auto& i : c.items)
    if (i && std::holds_alternative<AgentToolResult>(*i)) result = &std::get<AgentToolResult>(*i);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->refused);
  EXPECT_EQ(tool_messages(server.requests().at(1).body),
            (std::vector<std::pair<std::string, std::string>>{{"c1", "Permission denied: not in this folder"}}));
  EXPECT_EQ(c.run.answer, "Understood.");
}

TEST(AgentLoop, HooksSeeEveryModelCallTurnAndToolCallAndMayRewriteTheOutput) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "lookup", R"({"q":"a"})"}}), text_answer({"ok"})});
  auto recorder = std::make_shared<Recorder>();
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<LookupTool>()).hook(recorder).build();

  run_agent(agent, "Go.");

  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"model 1", "step 1", "before lookup c1", "after lookup", "model 3"}));
  EXPECT_EQ(json::parse(server.requests().at(1).body)["messages"][2]["content"], "found a\n(checked)");
}

TEST(AgentLoop, UnknownToolsToolErrorsAndThrowingToolsGoBackToTheModelAsResults) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "nope", "{}"}, {"c2", "lookup", "{}"}, {"c3", "boom", "{}"}}), text_answer({"ok"})});
  Agent agent =
      AgentBuilder(model_at(server)).tool(std::make_shared<LookupTool>()).tool(std::make_shared<ThrowingTool>()).build();

  Collected c = run_agent(agent, "Go.");

  EXPECT_EQ(tool_messages(server.requests().at(1).body),
            (std::vector<std::pair<std::string, std::string>>{
                {"c1", "Tool not found: nope"}, {"c2", "missing q"}, {"c3", "disk on fire"}}));
  ASSERT_TRUE(c.run.final);
}

TEST(AgentLoop, CancellingWhileTheModelStreamsReturnsThePartialAnswer) {
  FakeProvider server;
  Reply r;
  r.pieces = {"data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", "Hello "}}}}}}}.dump() + "\n\n",
              "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", "wor"}}}}}}}.dump() + "\n\n"};
  r.stall_after_pieces = true;
  server.reply(r);
  Agent agent = AgentBuilder(model_at(server)).build();
  rt::CancellationToken token;
  rt::OneShot<bool> both_pieces_seen;

  // Cancelled from another thread while the run waits for more of the stalled answer.
  std::thread canceller([&] {
    if (both_pieces_seen.wait(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10)))) token.cancel();
  });
  std::string seen;
  AgentRun run = agent.run(user("Hi"), {}, token, [&](const auto& item) {
    if (item && std::holds_alternative<AgentText>(*item)) seen += std::get<AgentText>(*item).text;
    if (seen == "Hello wor") both_pieces_seen.set(true);
    return true;
  });
  canceller.join();

  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.answer, "Hello wor");
  EXPECT_FALSE(run.final);
  EXPECT_TRUE(run.errors.empty());
}

TEST(AgentLoop, AConsumerThatStopsEndsTheRunWithoutWaitingForTheModel) {
  FakeProvider server;
  Reply r;
  r.pieces = {"data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", "Hello"}}}}}}}.dump() + "\n\n"};
  r.stall_after_pieces = true;
  server.reply(r);
  Agent agent = AgentBuilder(model_at(server)).build();

  // The answer never ends; stopping must not wait for it.
  AgentRun run = agent.run(user("Hi"), {}, {}, [](const auto& item) { return !item || !std::holds_alternative<AgentText>(*item); });

  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.cancelled);
  EXPECT_EQ(run.answer, "Hello");
}

TEST(AgentLoop, CancellingWhileToolsRunStopsThemAndReturnsThePartialAnswer) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "wait", "{}"}, {"c2", "wait", "{}"}}, "Waiting.")});
  auto wait = std::make_shared<BlockingTool>();
  Agent agent = AgentBuilder(model_at(server)).tool(wait).build();
  rt::CancellationToken token;

  std::thread canceller([&] {
    if (wait->entered.wait(rt::CancellationToken(), rt::deadline_in(std::chrono::seconds(10)))) token.cancel();
  });
  AgentRun run = agent.run(user("Wait."), {}, token);
  canceller.join();

  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.answer, "Waiting.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(AgentLoop, TheTurnLimitEndsARunThatKeepsCallingTools) {
  FakeProvider server;
  server.reply(tool_answer({{"c1", "lookup", R"({"q":"a"})"}}));
  Agent agent = AgentBuilder(model_at(server)).tool(std::make_shared<LookupTool>()).build();

  Collected c = run_agent(agent, "Loop.", {}, 2);

  EXPECT_EQ(server.requests().size(), 2u);
  ASSERT_EQ(c.run.errors.size(), 1u);
  EXPECT_EQ(c.run.errors[0].display(), "The model was still calling tools after 2 turns; the run was stopped");
  EXPECT_FALSE(c.run.final);
}

// A stream that ends inside a call's arguments (no finish reason, no "[DONE]"): the half call
// is never assembled nor run, the cut is the run's error, and the model is asked only once.
TEST(AgentLoop, AStreamCutInsideToolArgumentsRunsNothingAndIsNotAskedAgain) {
  FakeProvider server;
  Reply cut;
  cut.pieces = {"data: " + json{{"id", "c"}, {"object", "chat.completion.chunk"},
                                {"choices", {{{"index", 0},
                                              {"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"type", "function"},
                                                                          {"function", {{"name", "lookup"}, {"arguments", R"({"q":"ha)"}}}}}}}},
                                              {"finish_reason", nullptr}}}}}
                                   .dump() +
                "\n\n"};
  server.reply(cut);
  auto lookup = std::make_shared<LookupTool>();
  Agent agent = AgentBuilder(model_at(server)).tool(lookup).build();

  Collected c = run_agent(agent, "Look it up.");

  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(lookup->calls.load(), 0);
  ASSERT_EQ(c.run.errors.size(), 1u);
  ASSERT_TRUE(c.run.errors[0].provider);
  EXPECT_EQ(c.run.errors[0].provider->kind, providers::CompletionError::Kind::Incomplete);
  EXPECT_EQ(kinds_of(c.items), (std::vector<std::string>{"error", "final"}));
}

// Anthropic hands each tool call on as its block closes, so a turn cut after whole calls
// still has calls to run; a provider that cuts every answer so is asked kMaxCutStepsInARow
// times, not kMaxAgentSteps.
TEST(AgentLoop, TurnsCutAfterWholeToolCallsEndTheRunAfterAFewInARow) {
  FakeProvider server;
  auto frame = [](const std::string& type, const std::string& data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
  };
  Reply cut;
  cut.pieces = {
      frame("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","model":"c","content":[],"usage":{"input_tokens":1,"output_tokens":1}}})"),
      frame("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"lookup","input":{}}})"),
      frame("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"q\":\"a\"}"}})"),
      frame("content_block_stop", R"({"type":"content_block_stop","index":0})"),
  };
  server.reply(cut);
  auto lookup = std::make_shared<LookupTool>();
  auto model = providers::build_anthropic_client("sk-ant-test", server.base_url() + "/v1/", "claude-sonnet-4-5");
  ASSERT_TRUE(model);
  Agent agent = AgentBuilder(std::make_shared<providers::AnthropicModel>(*model)).tool(lookup).build();

  Collected c = run_agent(agent, "Loop.");

  EXPECT_EQ(server.requests().size(), kMaxCutStepsInARow);
  EXPECT_EQ(lookup->calls.load(), static_cast<int>(kMaxCutStepsInARow) - 1);
  ASSERT_EQ(c.run.errors.size(), kMaxCutStepsInARow + 1);
  EXPECT_EQ(c.run.errors.back().display(), "The provider cut off the model's answer " +
                                               std::to_string(kMaxCutStepsInARow) + " times in a row; the run was stopped");
  EXPECT_FALSE(c.run.final);
}

TEST(AgentLoop, AFailedRequestIsTheLastItem) {
  FakeProvider server;
  Reply r;
  r.status = 401;
  r.content_type = "application/json";
  r.pieces = {R"({"error":{"message":"bad key"}})"};
  server.reply(r);
  Agent agent = AgentBuilder(model_at(server)).build();

  Collected c = run_agent(agent, "Hi");

  EXPECT_EQ(kinds_of(c.items), (std::vector<std::string>{"error"}));
  ASSERT_TRUE(c.run.errors[0].provider);
  EXPECT_EQ(c.run.errors[0].provider->status, 401);
  EXPECT_FALSE(c.run.cancelled);
}

TEST(AgentLoop, SettingsReachEveryRequest) {
  FakeProvider server;
  server.replies({tool_answer({{"c1", "lookup", R"({"q":"a"})"}}), text_answer({"ok"})});
  Agent agent = AgentBuilder(model_at(server))
                    .sampling({0.25, 99, 0.5, 0.125, -0.5, Json{{"seed", 7}}})
                    .tool(std::make_shared<LookupTool>())
                    .build();

  run_agent(agent, "Go.");

  for (const auto& request : server.requests()) {
    json body = json::parse(request.body);
    EXPECT_EQ(body["temperature"], 0.25);
    EXPECT_EQ(body["max_tokens"], 99);
    EXPECT_EQ(body["top_p"], 0.5);
    EXPECT_EQ(body["frequency_penalty"], 0.125);
    EXPECT_EQ(body["presence_penalty"], -0.5);
    EXPECT_EQ(body["seed"], 7);
  }
}

TEST(Connections, SideWorkOnANewClientReusesTheRunsConnection) {
  FakeProvider server;
  server.reuse_connections();
  Reply whole;
  whole.content_type = "application/json";
  whole.pieces = {R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}]})"};
  server.replies({text_answer({"ok"}), text_answer({"ok"}), whole});
  Agent agent = AgentBuilder(model_at(server)).build();
  EXPECT_EQ(run_agent(agent, "one").run.answer, "ok");
  // A separate model on a client of its own, as the side work of a turn builds one.
  Agent other = AgentBuilder(model_at(server)).build();
  EXPECT_EQ(run_agent(other, "two").run.answer, "ok");
  providers::CompletionRequest request;
  request.chat_history = {user("three")};
  auto answer = model_at(server)->completion(request, {}).get();
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(std::get<providers::Text>(answer->choice.at(0)).text, "fine");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// "get_weather" of the provider exchanges: "sunny in <city>".
class WeatherTool final : public Tool {
 public:
  std::string name() const override { return "get_weather"; }
  std::string description() const override { return "Current weather"; }
  ToolSchema schema() const override { return Json{{"type", "object"}}; }
  ToolResult call(const Json& args, const ToolContext&) const override {
    return text_output("sunny in " + args.value("city", std::string("?")));
  }
};

class EveryDialect : public ::testing::TestWithParam<providers::testing::DialectCase> {};

// Each provider's documented stream (reasoning, text, two calls) drives two rounds of the
// loop; the results and, where the provider signs it, the reasoning go back with the next turn.
TEST_P(EveryDialect, DrivesToolRoundsThroughTheLoop) {
  const auto& c = GetParam();
  FakeProvider server;
  Reply reply;
  reply.content_type = c.content_type;
  reply.pieces = c.frames;
  server.reply(reply);
  Agent agent = AgentBuilder(c.make(server.base_url())).tool(std::make_shared<WeatherTool>()).build();

  Collected run = run_agent(agent, "Weather?", {}, 2);

  EXPECT_EQ(run.run.answer, c.text + c.text);
  EXPECT_EQ(run.run.reasoning, c.reasoning + c.reasoning);
  std::vector<std::string> results;
  for (const auto& i : run.items)
    if (i && std::holds_alternative<AgentToolResult>(*i))
      results.push_back(std::get<AgentToolResult>(*i).id + " " +
                        std::get<providers::Text>(std::get<AgentToolResult>(*i).content.at(0)).text);
  ASSERT_EQ(c.calls.size(), 2u);
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round)
    for (const auto& [id, name, args] : c.calls) expected.push_back(id + " sunny in " + args["city"].get<std::string>());
  EXPECT_EQ(results, expected);
  ASSERT_EQ(run.run.errors.size(), 1u);
  EXPECT_NE(run.run.errors[0].display().find("after 2 turns"), std::string::npos);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& second = requests[1].body;
  auto paris = second.find("sunny in Paris");
  auto rome = second.find("sunny in Rome");
  EXPECT_NE(paris, std::string::npos) << second;
  EXPECT_NE(rome, std::string::npos) << second;
  EXPECT_LT(paris, rome);
  if (c.name == "anthropic_messages") {
    EXPECT_NE(second.find("EqQBCgIYAh=="), std::string::npos) << second;
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, EveryDialect, ::testing::ValuesIn(providers::testing::dialect_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::agent
