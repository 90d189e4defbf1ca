// The loop of one agent run: model step, tool round, model step, ... driven by next().


#include <atomic>
#include <deque>
#include <exception>
#include <utility>

#include "agent-core/agent/agent.h"
#include "agent-core/agent/reasoning_blocks.h"
#include "platform/secrets/registry.h"
#include "platform/runtime/pool.h"

namespace qm::agent {
namespace {

using providers::AssistantContent;
using providers::CompletionError;
using providers::CompletionStream;
using providers::Message;
using providers::ToolCall;

using Yield = std::expected<AgentItem, AgentStreamError>;

void add_usage(providers::Usage& total, const providers::Usage& u) {
  total.input_tokens += u.input_tokens;
  total.output_tokens += u.output_tokens;
  total.total_tokens += u.total_tokens;
  total.cached_input_tokens += u.cached_input_tokens;
  total.cache_creation_input_tokens += u.cache_creation_input_tokens;
  total.tool_use_prompt_tokens += u.tool_use_prompt_tokens;
  total.reasoning_tokens += u.reasoning_tokens;
}

// What one model step said, gathered as it streams.
struct StepAnswer {
  ReasoningBlocks reasoning;
  std::string text;
  std::vector<ToolCall> calls;
  StopRecord stop;
  providers::Usage usage;
  bool ended = false;  // the stream's final item arrived: the provider finished this answer

  // The answer's parts; its text and reasoning are moved out (a long answer is never held
  // twice), its calls copied, since the tool round still reads them.
  std::vector<AssistantContent> take_content() {
    std::vector<AssistantContent> out;
    for (auto& r : reasoning.take()) out.emplace_back(std::move(r));
    if (!text.empty()) out.emplace_back(providers::Text{std::move(text)});
    for (const auto& c : calls) out.emplace_back(c);
    text.clear();
    return out;
  }
};

}  // namespace

struct AgentStream::State {
  Agent agent;
  std::vector<Message> conversation;  // history, prompt, then every finished step
  rt::CancellationToken caller;       // only read
  rt::CancellationToken run;          // a child of `caller`; cancelled when the stream is abandoned
  std::size_t max_steps = kMaxAgentSteps;
  // The tools' definitions, read once per run; every step's request shares them.
  providers::ToolDefinitions definitions;
  std::vector<std::string> tool_names;

  enum class Phase { StartStep, Streaming, Done } phase = Phase::StartStep;
  std::unique_ptr<CompletionStream> model_stream;
  StepAnswer answer;
  std::deque<Yield> ready;  // items waiting to be yielded, in order
  std::vector<StopRecord> stops;
  providers::Usage usage;
  std::size_t steps = 0;
  std::size_t cut_steps_in_a_row = 0;
  bool cancelled = false;

  std::optional<Yield> advance();
  void start_step();
  std::optional<Yield> read_model();
  void finish_step();
  std::vector<AgentToolResult> run_tools(const std::vector<ToolCall>& calls);
  AgentToolResult run_call(const ToolCall& call, const rt::CancellationToken& token) const;
  AgentToolResult run_call_unguarded(const ToolCall& call, const rt::CancellationToken& token) const;
  void stop_cancelled() {
    cancelled = true;
    phase = Phase::Done;
    model_stream.reset();
  }
};

AgentStream::AgentStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
AgentStream::AgentStream(AgentStream&&) noexcept = default;

AgentStream& AgentStream::operator=(AgentStream&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

AgentStream::~AgentStream() { abandon(); }

void AgentStream::abandon() {
  if (!state_) return;
  // Ends a model call in flight before the connection is let go.
  state_->run.cancel();
  state_->model_stream.reset();
  state_.reset();
}

bool AgentStream::cancelled() const { return state_ && state_->cancelled; }

AgentStream Agent::stream(providers::Message prompt, std::vector<providers::Message> history,
                          rt::CancellationToken cancel, std::size_t max_steps) const {
  auto s = std::make_unique<AgentStream::State>();
  s->agent = *this;
  s->conversation = std::move(history);
  s->conversation.push_back(std::move(prompt));
  s->caller = cancel;
  s->run = cancel.child();
  s->max_steps = max_steps;
  std::vector<providers::ToolDefinition> definitions;
  definitions.reserve(tools_.size());
  s->tool_names.reserve(tools_.size());
  for (const ToolHandle& t : tools_) {
    definitions.push_back(t->definition());
    s->tool_names.push_back(definitions.back().name);
  }
  s->definitions = std::move(definitions);
  return AgentStream(std::move(s));
}

std::optional<std::expected<AgentItem, AgentStreamError>> AgentStream::next() {
  if (!state_) return std::nullopt;
  return state_->advance();
}

std::optional<Yield> AgentStream::State::advance() {
  while (true) {
    // A cancelled token wins over items already waiting.
    if (!cancelled && caller.is_cancelled()) {
      stop_cancelled();
      ready.clear();
    }
    if (!ready.empty()) {
      Yield y = std::move(ready.front());
      ready.pop_front();
      return y;
    }
    if (phase == Phase::Done) return std::nullopt;
    if (phase == Phase::StartStep) {
      start_step();
      continue;
    }
    if (auto y = read_model()) return y;
  }
}

void AgentStream::State::start_step() {
  if (steps >= max_steps) {
    phase = Phase::Done;
    ready.push_back(std::unexpected(AgentStreamError{
        "The model was still calling tools after " + std::to_string(max_steps) + " turns; the run was stopped",
        std::nullopt}));
    return;
  }
  const AgentSettings& s = agent.settings();
  providers::CompletionRequest request;
  request.preamble = s.system_prompt;
  request.chat_history = conversation;
  request.tools = definitions;
  request.sampling = s.sampling;
  for (const HookHandle& h : agent.hooks()) h->before_model_call(request);

  ++steps;
  answer = StepAnswer{};
  auto opened = agent.model()->stream(std::move(request), run).get();
  if (!opened) {
    if (opened.error().kind == CompletionError::Kind::Cancelled || caller.is_cancelled()) {
      stop_cancelled();
      return;
    }
    phase = Phase::Done;
    ready.push_back(std::unexpected(AgentStreamError::from(std::move(opened.error()))));
    return;
  }
  model_stream = std::move(*opened);
  phase = Phase::Streaming;
}

std::optional<Yield> AgentStream::State::read_model() {
  auto item = model_stream->next();
  if (!item) {
    finish_step();
    return std::nullopt;
  }
  if (!*item) {
    if (item->error().kind == CompletionError::Kind::Cancelled || caller.is_cancelled()) {
      stop_cancelled();
      return std::nullopt;
    }
    return std::unexpected(AgentStreamError::from(std::move(item->error())));
  }
  return std::visit(
      [&](auto& v) -> std::optional<Yield> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, providers::TextDelta>) {
          if (v.text.empty()) return std::nullopt;
          answer.text += v.text;
          return AgentText{std::move(v.text)};
        } else if constexpr (std::is_same_v<T, providers::ReasoningDelta>) {
          if (v.text.empty()) return std::nullopt;
          answer.reasoning.add_delta(v.id, v.text);
          return AgentReasoningDelta{std::move(v.id), std::move(v.text)};
        } else if constexpr (std::is_same_v<T, providers::ReasoningItem>) {
          answer.reasoning.add_whole(v.reasoning);
          return AgentReasoning{std::move(v.reasoning)};
        } else if constexpr (std::is_same_v<T, providers::ToolCallItem>) {
          answer.calls.push_back(v.call);
          return AgentToolCall{std::move(v.call)};
        } else {
          // The final item of a step: kept for the run's own final item.
          answer.stop = StopRecord{v.stop_reason, v.stopped_at_max_tokens};
          answer.usage = v.usage;
          answer.ended = true;
          return std::nullopt;
        }
      },
      **item);
}

void AgentStream::State::finish_step() {
  // Releasing the stream hands its connection back for the next request.
  model_stream.reset();
  stops.push_back(answer.stop);
  add_usage(usage, answer.usage);
  cut_steps_in_a_row = answer.ended ? 0 : cut_steps_in_a_row + 1;
  providers::AssistantMessage message{std::nullopt, answer.take_content()};
  if (answer.calls.empty()) {
    phase = Phase::Done;
    ready.push_back(AgentFinal{std::move(stops), usage, std::move(message.content), steps});
    return;
  }
  if (cut_steps_in_a_row >= kMaxCutStepsInARow) {
    phase = Phase::Done;
    ready.push_back(std::unexpected(AgentStreamError{
        "The provider cut off the model's answer " + std::to_string(cut_steps_in_a_row) +
            " times in a row; the run was stopped",
        std::nullopt}));
    return;
  }
  for (const HookHandle& h : agent.hooks()) h->after_model_step(message);
  std::vector<AgentToolResult> results = run_tools(answer.calls);
  if (phase == Phase::Done) return;  // cancelled while the tools ran
  providers::UserMessage round;
  for (const AgentToolResult& r : results)
    round.content.emplace_back(providers::ToolResult{r.id, r.call_id, r.name, r.content});
  conversation.emplace_back(std::move(message));
  conversation.emplace_back(std::move(round));
  for (AgentToolResult& r : results) ready.push_back(std::move(r));
  phase = Phase::StartStep;
}

namespace {

// A tool's result goes to the model, the events and the database: no secret the process knows
// is in it (a server's error quoting the request's headers, a file or an output that holds a
// key), whatever tool brought it.
AgentToolResult masked(AgentToolResult r) {
  if (!qm::log::has_secrets()) return r;
  for (auto& part : r.content)
    if (auto* t = std::get_if<providers::Text>(&part)) t->text = qm::log::redact_tool_output(t->text);
  return r;
}

}  // namespace

AgentToolResult AgentStream::State::run_call(const ToolCall& call, const rt::CancellationToken& token) const {
  // A hook or tool that throws anyway fails its call, not the run (nor a task's wait).
  try {
    return masked(run_call_unguarded(call, token));
  } catch (const std::exception& e) {
    return masked(AgentToolResult{call.id, call.call_id, call.name, text_output(e.what()), false, true});
  } catch (...) {
    return AgentToolResult{call.id, call.call_id, call.name, text_output("the tool call failed"), false, true};
  }
}

AgentToolResult AgentStream::State::run_call_unguarded(const ToolCall& call, const rt::CancellationToken& token) const {
  AgentToolResult out{call.id, call.call_id, call.name, {}, false, false};
  ToolContext ctx{token, call.id, call.call_id};
  ToolHandle tool;
  for (std::size_t i = 0; i < tool_names.size() && !tool; ++i)
    if (tool_names[i] == call.name) tool = agent.tools()[i];
  if (!tool) {
    out.content = text_output("Tool not found: " + call.name);
    out.failed = true;
    return out;
  }
  for (const HookHandle& h : agent.hooks()) {
    ToolCallDecision d = h->before_tool_call(call, ctx);
    if (d.refused()) {
      out.content = text_output(std::move(*d.refusal));
      out.refused = true;
      return out;
    }
  }
  ToolResult result = [&]() -> ToolResult {
    try {
      return tool->call(call.arguments, ctx);
    } catch (const std::exception& e) {
      return std::unexpected(ToolError{e.what()});
    } catch (...) {
      return std::unexpected(ToolError{"the tool call failed"});
    }
  }();
  if (result) {
    out.content = std::move(*result);
  } else {
    out.content = text_output(std::move(result.error().message));
    out.failed = true;
  }
  for (const HookHandle& h : agent.hooks()) h->after_tool_call(call, ctx, out.content);
  return out;
}

std::vector<AgentToolResult> AgentStream::State::run_tools(const std::vector<ToolCall>& calls) {
  std::vector<AgentToolResult> results(calls.size());
  // Every call but the first is queued on the tool executor, so that a slow call holds up no
  // other; this thread runs the first, then each call no worker has taken yet (the last ones
  // first, as the workers take them in order), so the step goes on however busy the executor
  // is. Results keep call order whatever order they finish in.
  std::vector<rt::Pending<void>> queued;
  queued.reserve(calls.size() - 1);
  for (std::size_t i = 1; i < calls.size(); ++i)
    queued.push_back(rt::tool_executor().submit([this, &calls, &results, i] { results[i] = run_call(calls[i], run); }));
  // Whatever ends the wait, no queued call outlives this frame: those not started are dropped,
  // the others are told to stop and waited for.
  auto settle = [&] {
    run.cancel();
    for (auto& q : queued)
      if (!q.drop()) (void)q.wait();
  };
  results[0] = run_call(calls[0], run);
  for (std::size_t i = queued.size(); i-- > 0 && !caller.is_cancelled();) queued[i].run_here();
  for (auto& q : queued) {
    if (!q.wait(caller)) {
      // Cancelled: the tools are told to stop, and the calls are waited for as they end.
      settle();
      stop_cancelled();
      return {};
    }
  }
  if (caller.is_cancelled()) {
    stop_cancelled();
    return {};
  }
  return results;
}

}  // namespace qm::agent
