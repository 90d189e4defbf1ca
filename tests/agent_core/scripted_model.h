#pragma once
// A scripted model's replies for the fake provider, as a Chat Completions server streams them:
// each frame is one "data:" event of a chunk, and a reply ends with a finishing chunk and
// "[DONE]". Shared by every test that drives a turn with a scripted model, so that a change of
// the wire form is made once. The names live in a named namespace: test files of one target
// are compiled together, where helpers of one name in anonymous namespaces would collide. No
// name is also that of one of our namespaces ("text" is one), which a using-directive of this
// namespace would make ambiguous.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"

namespace qm::providers::testing::script {

// One chunk whose delta is the JSON text `delta_json`; `finish` is the JSON of the finish
// reason (null, or a quoted reason such as "\"tool_calls\"").
inline std::string delta(const std::string& delta_json, const std::string& finish = "null") {
  return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":)" +
         delta_json + R"(,"finish_reason":)" + finish + "}]}\n\n";
}

inline std::string text_chunk(const std::string& t) { return delta(nlohmann::json{{"content", t}}.dump()); }
inline std::string reasoning_chunk(const std::string& t) { return delta(nlohmann::json{{"reasoning_content", t}}.dump()); }

// One whole tool call in one chunk; `arguments` is the JSON text the model sends, which need
// not be valid.
inline std::string tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
  const nlohmann::json call = {{"index", 0}, {"id", id}, {"type", "function"},
                               {"function", {{"name", name}, {"arguments", arguments}}}};
  return delta(nlohmann::json{{"tool_calls", nlohmann::json::array({call})}}.dump());
}
inline std::string bash_call(const std::string& id, const std::string& command) {
  return tool_call(id, "bash", nlohmann::json{{"command", command}}.dump());
}

// The last chunk with its finish reason (JSON text), then the end of the stream.
inline std::string finish(const std::string& reason = "\"stop\"") { return delta("{}", reason) + "data: [DONE]\n\n"; }

// One named event of an event stream (the dialects that name their events).
inline std::string sse_event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

// A reply that streams these frames, flushing after each.
inline Reply sse_reply(std::vector<std::string> frames) {
  Reply r;
  r.pieces = std::move(frames);
  return r;
}

// A whole reply of one text, ended normally.
inline Reply text_reply(const std::string& t) { return sse_reply({text_chunk(t), finish()}); }

// A step that ends asking for the tool calls in `calls` (tool_call or bash_call frames).
inline Reply tool_step(const std::string& calls) { return sse_reply({calls, finish("\"tool_calls\"")}); }

// A step with one bash call, then the model's closing text.
inline std::vector<Reply> bash_then_answer(const std::string& id, const std::string& command,
                                           const std::string& answer = "Done.") {
  return {tool_step(bash_call(id, command)), text_reply(answer)};
}

}  // namespace qm::providers::testing::script
