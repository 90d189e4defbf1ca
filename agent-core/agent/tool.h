#pragma once
// What the agent loop knows of a tool: its definition (name, description, JSON schema of its
// arguments) and one call. Every concrete tool (bash, read, web fetch, MCP, ...) implements
// this class; the loop runs the calls the model asks for and hands the output back to it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/providers/types.h"
#include "platform/runtime/cancel.h"

namespace qm::agent {

using Json = providers::Json;
using ToolSchema = providers::ToolSchema;

// What one call of a tool knows about itself.
struct ToolContext {
  // Cancelled when the run is cancelled or abandoned; a tool that waits (a child process, a
  // download, a question to the user) must end its wait when it fires.
  rt::CancellationToken cancel;
  std::string call_id;                          // the id the model gave the call
  std::optional<std::string> provider_call_id;  // the provider's second id of the call, if any
};

// The output handed back to the model: text and image parts, in order.
using ToolOutput = std::vector<providers::ToolResultContent>;

// A single text part.
ToolOutput text_output(std::string text);

// A failed call. The message reaches the model unchanged as the call's result, so that the
// model can react to it; it is not an error of the run.
struct ToolError {
  std::string message;
};

using ToolResult = std::expected<ToolOutput, ToolError>;

class Tool {
 public:
  virtual ~Tool() = default;

  // The name the model calls the tool by; unique within one agent.
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // JSON schema of the arguments object. A schema is never changed once made: a tool whose
  // schema is built once returns that shared value, so that a run's definitions do not copy
  // its tree.
  virtual providers::ToolSchema schema() const = 0;
  Json parameters() const { return *schema(); }

  // Runs one call. `args` is the JSON value the model sent (an object when the model kept to
  // the schema, but a tool must check). Calls of one model turn run at the same time, so one
  // tool object may be inside call() on several threads at once. Must not throw; an
  // exception that escapes anyway becomes a ToolError with its text.
  virtual ToolResult call(const Json& args, const ToolContext& ctx) const = 0;

  // The definition the model is given.
  providers::ToolDefinition definition() const { return {name(), description(), schema()}; }
};

using ToolHandle = std::shared_ptr<const Tool>;

}  // namespace qm::agent
