#pragma once
// One chat turn: the entry that runs it once the background chat request has prepared the
// model's message list (tool and skill set-up, system-prompt additions, agent build, streamed
// reply with its UI events, and the save of the reply). What it is handed, the request and its
// services, is in turn_request.h; the facts its preparation read, in facts.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "src/chat/turn/facts.h"
#include "src/chat/turn/turn_request.h"

namespace qm::chat {

// How the turn ended; the chat request needs none of it (every outcome the user sees is a UI
// event), it serves logs and tests.
enum class TurnEnd : std::uint8_t {
  Completed,    // "chat-complete" emitted, reply saved
  Cancelled,    // stopped by the user; the partial reply is saved when it has content
  Failed,       // the provider failed; a partial reply is saved when it has content
  Empty,        // the stream ended with nothing to show; "chat-error", no reply row
  BuildFailed,  // the agent could not be built; "chat-error", nothing streamed
};

struct TurnResult {
  TurnEnd end = TurnEnd::Failed;
  std::optional<std::string> message_id;  // the saved reply's id, when one was saved
};

// The environment section appended to the system prompt of a turn with tools.
std::string build_environment_section(std::string_view provider_type, std::string_view model_id,
                                      const std::optional<std::string>& working_directory);

// One turn in two steps, for a caller whose model input is not there yet (a send still storing
// its user message). `set_up` does what needs neither the message nor anything stored with it:
// the tools, the permission mode and, unless a reviewer must first read the stored
// conversation, the shell's confinement, the gate and the MCP servers. The caller then completes
// `request()` (messages, system prompt, image files) and calls `run`, or lets the turn go
// without running it; before `run` nothing the user would see has started. Nothing throws. When
// the object goes the turn ends, in the order run_chat_turn gives.
class ChatTurn {
 public:
  ChatTurn(TurnRequest request, TurnFacts facts, TurnContext context);
  ~ChatTurn();
  ChatTurn(const ChatTurn&) = delete;
  ChatTurn& operator=(const ChatTurn&) = delete;

  // False when the turn ended here (its closing error is recorded).
  bool set_up();
  TurnRequest& request();
  // The rest of the turn: the mode's pin, the system prompt, the agent, the streamed and saved
  // reply. Once only, after a set_up that succeeded.
  TurnResult run();

 private:
  struct State;
  std::unique_ptr<State> s_;
  bool ok_ = false;
};

// Runs the turn to its end, on the facts its preparation read. Never throws. The end comes in this order: the turn's permission
// cards and run-anyway arms are closed, the conversation leaves the registry of running
// generations, then the one closing event goes out.
TurnResult run_chat_turn(TurnRequest request, TurnFacts facts, TurnContext context);

}  // namespace qm::chat
