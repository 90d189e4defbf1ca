#pragma once
// The items of an agent run's stream, in the order things happen: the model's answer text
// and reasoning as they arrive, each tool call as the model finishes asking for it, each
// tool result once the calls of a step are done (in call order), generated images, and one
// final item when the run ends of itself.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent-core/agent/tool.h"
#include "agent-core/providers/completion_error.h"
#include "agent-core/providers/types.h"
#include "platform/secrets/registry.h"

namespace qm::agent {

// A piece of answer text exactly as streamed (tagged thinking included); never empty.
struct AgentText {
  std::string text;
};

// A piece of reasoning as streamed; `id` names the reasoning block it belongs to.
struct AgentReasoningDelta {
  std::optional<std::string> id;
  std::string text;
};

// A whole reasoning block (some providers send it at once, others after its deltas, with
// the same id; then it replaces them).
struct AgentReasoning {
  providers::Reasoning reasoning;
};

// The model asked for a tool call. Sent before the call runs.
struct AgentToolCall {
  providers::ToolCall call;
};

// The result of one call, as the model will get it (a refusal or a tool error included).
struct AgentToolResult {
  std::string id;                          // the id of the call it answers
  std::optional<std::string> call_id;      // the provider's second id of the call
  std::string name;                        // the tool's name
  ToolOutput content;                      // text and image parts
  bool refused = false;                    // a hook refused the call; the tool did not run
  bool failed = false;                     // the tool ran and reported an error
};

// An image the model generated as part of its answer.
struct AgentImage {
  providers::Image image;
};

// How one step (model call) stopped.
struct StopRecord {
  std::optional<std::string> reason;  // as the provider wrote it
  bool max_tokens = false;            // the answer was cut off at the output-token limit
};

// The end of a run that ended of itself (not cancelled, not failed).
struct AgentFinal {
  std::vector<StopRecord> stops;  // one per step, in step order; the last is the final answer's
  providers::Usage usage;         // summed over every step of the run
  std::vector<providers::AssistantContent> response;  // the parts of the last model answer
  std::size_t steps = 0;          // model calls made
};

using AgentItem =
    std::variant<AgentText, AgentReasoningDelta, AgentReasoning, AgentToolCall, AgentToolResult, AgentImage, AgentFinal>;

// An error in the stream. Errors of a model call are passed on as they come (`provider` holds
// the provider's error); a stream may go on after one (a malformed chunk does not end it).
// `message` is the text to show or store: the provider error's display form ("HttpError: ...",
// "ProviderError: ...") or, for an error of the loop itself, its own text.
struct AgentStreamError {
  std::string message;
  std::optional<providers::CompletionError> provider;

  // A provider that echoes a key it refused does so in its error: every secret the process
  // knows is redacted here, where a model call's errors enter the run.
  static AgentStreamError from(providers::CompletionError e) {
    if (qm::log::has_secrets()) {
      e.message = qm::log::redact_secrets(e.message);
      e.body = qm::log::redact_secrets(e.body);
    }
    std::string text = e.display();
    return {std::move(text), std::move(e)};
  }
  const std::string& display() const { return message; }
};

}  // namespace qm::agent
