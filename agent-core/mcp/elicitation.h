#pragma once
// A server's questions to the user (MCP elicitation): the request turned into a prompt for the
// host, the host's answer awaited within a time limit, and the answer checked against the
// schema the server asked for and for protected paths before anything of it reaches the
// server. Every problem ends in a decline, so the server always gets a well-formed result.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/mcp/client.h"

namespace qm::mcp {

// How long the user has to answer one question.
inline constexpr std::chrono::milliseconds kElicitationTimeLimit{120000};

// What the host shows: a form with the requested schema, or a link to open.
struct ElicitationPrompt {
  enum class Mode { Form, Url };
  Mode mode = Mode::Form;
  std::string message;
  Json schema;      // form: the requested schema as the server sent it (null when it sent none)
  std::string url;  // url
};

// The user's answer as the host hands it back.
struct ElicitationOutcome {
  enum class Action { Accept, Decline, Cancel };
  Action action = Action::Decline;
  Json content;  // accept: the user's content; null when none was given
};

// One question the host is showing. Dropping it withdraws the question if it is still open.
class PendingElicitation {
 public:
  virtual ~PendingElicitation() = default;
  // Waits for the host's outcome until `stop` fires (none then). A host that gives up without
  // an answer, or whose own token was cancelled, yields decline. Call at most once.
  virtual std::optional<ElicitationOutcome> wait(const CancellationToken& stop) = 0;
};

// The host side: shows the prompt and hands back the pending question without waiting.
// `cancel` ends the question from the asking side; the pending question keeps it.
class McpElicitationHandler {
 public:
  virtual ~McpElicitationHandler() = default;
  virtual std::unique_ptr<PendingElicitation> elicit(std::string server_name, ElicitationPrompt prompt,
                                                     CancellationToken cancel) = 0;
};

// The record with this handler installed (an earlier one released) and the "elicitation"
// capability announced with its "form" and "url" modes.
McpConnectionBuilder with_elicitation_handler(McpConnectionBuilder builder,
                                              std::shared_ptr<McpElicitationHandler> handler);

// The prompt for an "elicitation/create" request's params: "mode" "url" gives a link prompt,
// anything else a form prompt with "requestedSchema" as sent. Never fails.
ElicitationPrompt elicitation_prompt_from_request(const Json& params);

// Why the answer does not fit the requested schema; none when it does. Only "properties" and
// "required" at the top and type, allowed values, items, lengths and bounds per property count.
std::optional<std::string> validate_elicitation_answer(const Json& schema, const Json& answer);

// The first block reason the path policy gives for one of the answer's texts (depth first,
// object members in name order; member names are not looked at); none otherwise.
std::optional<std::string> find_protected_path_in_answer(const Json& answer);

// Handles one question from `server_name`: asks `handler`, waits until the answer, the time
// limit or `caller` (the server withdrew the question, the call was dropped), and gives the
// result for the server: {"action": "accept", "content": ...}, {"action": "accept"} for a link,
// {"action": "decline"} or {"action": "cancel"}. Without a handler it declines at once.
Json handle_elicitation_request(std::chrono::milliseconds limit, const std::string& server_name,
                                const Json& params, const CancellationToken& caller,
                                const std::shared_ptr<McpElicitationHandler>& handler);

}  // namespace qm::mcp
