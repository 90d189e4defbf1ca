#pragma once
// The agent: a completion model with a system prompt, generation settings, hooks and tools,
// and its streamed run of steps. A step is one model call: a run sends the prompt and history
// to the model; when the model's answer asks for tools, the loop runs them (the calls of one
// step at the same time, each passing the hooks first), appends the answer and the results to
// the conversation and calls the model again, until an answer asks for no tool, the step limit
// is reached, or the run is cancelled. (A chat turn is the whole run, with its saving and
// events, and lives in the application.)
//
//   auto agent = AgentBuilder(model).system_prompt("...").tool(my_tool).hook(gate).build();
//   AgentStream s = agent.stream(prompt, history, token);
//   while (auto item = s.next()) { ... }            // items and errors, as they happen
//
// or, to collect the answer: AgentRun r = agent.run(prompt, history, token, on_item);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/agent/hook.h"
#include "agent-core/agent/items.h"
#include "agent-core/agent/tool.h"
#include "agent-core/providers/completion_model.h"
#include "platform/runtime/cancel.h"

namespace qm::agent {

class AgentStream;
struct AgentRun;

// The most steps (model calls) one run makes.
inline constexpr std::size_t kMaxAgentSteps = 1000;

// A step whose stream ended before the provider's end of the answer (its body cut off, its
// connection broken, or a failure reported inside it) is passed on with its error, and its
// complete tool calls still run. This many such steps in a row end the run: a provider that
// cuts every answer would otherwise be asked again up to kMaxAgentSteps times.
inline constexpr std::size_t kMaxCutStepsInARow = 3;

// What the agent puts into every model request. Absent values are not sent at all.
struct AgentSettings {
  std::optional<std::string> system_prompt;
  providers::SamplingSettings sampling;
};

class Agent {
 public:
  const providers::ModelHandle& model() const { return model_; }
  const AgentSettings& settings() const { return settings_; }
  const std::vector<ToolHandle>& tools() const { return tools_; }
  const std::vector<HookHandle>& hooks() const { return hooks_; }

  // Starts a streamed run. `prompt` is the new message (a user message as a rule), `history`
  // the earlier conversation, oldest first. Nothing is sent before the first next().
  // `cancel` is only read: cancelling it ends the run at the next wait (a model call in
  // flight, a running tool, the wait for tools), and the stream then ends with cancelled().
  AgentStream stream(providers::Message prompt, std::vector<providers::Message> history,
                     rt::CancellationToken cancel, std::size_t max_steps = kMaxAgentSteps) const;

  // Runs a stream to its end and collects the answer; see AgentRun.
  AgentRun run(providers::Message prompt, std::vector<providers::Message> history,
               rt::CancellationToken cancel,
               const std::function<bool(const std::expected<AgentItem, AgentStreamError>&)>& on_item = {},
               std::size_t max_steps = kMaxAgentSteps) const;

 private:
  friend class AgentBuilder;
  providers::ModelHandle model_;
  AgentSettings settings_;
  std::vector<ToolHandle> tools_;
  std::vector<HookHandle> hooks_;
};

class AgentBuilder {
 public:
  explicit AgentBuilder(providers::ModelHandle model);

  AgentBuilder& system_prompt(std::string text);
  AgentBuilder& sampling(providers::SamplingSettings settings);
  // Hooks are consulted in the order they were added; the first refusal wins.
  AgentBuilder& hook(HookHandle hook);
  // Tools are offered to the model in the order they were added.
  AgentBuilder& tool(ToolHandle tool);

  bool has_tools() const { return !agent_.tools_.empty(); }
  Agent build() const { return agent_; }

 private:
  Agent agent_;
};

// One streamed run. Move-only; destroying it abandons the run: the model call in flight is
// cancelled and running tools are told to stop and waited for.
class AgentStream {
 public:
  AgentStream(AgentStream&&) noexcept;
  AgentStream& operator=(AgentStream&&) noexcept;
  ~AgentStream();

  // The next item or error; std::nullopt once the run has ended (of itself, on a fatal
  // error, at the step limit, or by cancellation). Errors of a model call are passed on and
  // the stream goes on with what follows them; an error that leaves nothing more to read
  // (the request failed, the step limit) is the last thing yielded.
  std::optional<std::expected<AgentItem, AgentStreamError>> next();

  // True once the run ended because its token was cancelled.
  bool cancelled() const;

  struct State;

 private:
  friend class Agent;
  explicit AgentStream(std::unique_ptr<State> state);
  void abandon();
  std::unique_ptr<State> state_;
};

// The collected outcome of Agent::run.
struct AgentRun {
  std::string answer;      // every answer text piece, in order (of the last steps as well as the first)
  std::string reasoning;   // the reasoning blocks' texts, in order, whole blocks replacing their deltas
  std::optional<AgentFinal> final;  // absent when the run was cancelled, stopped or failed
  std::vector<AgentStreamError> errors;  // every error yielded, in order
  bool cancelled = false;  // the token was cancelled; `answer` holds what had arrived
  bool stopped = false;    // on_item answered false
};

}  // namespace qm::agent
