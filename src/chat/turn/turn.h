#pragma once
// One chat turn: what the background chat request hands over once it has prepared the model's
// message list (the request, and beside it the facts it read), and the entry that runs the turn
// (tool and skill set-up, system-prompt additions, agent build, streamed reply with its UI
// events, and the save of the reply).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "agent-core/providers/sampling.h"
#include "platform/runtime/cancel.h"
#include "src/chat/turn/closing.h"
#include "src/chat/turn/facts.h"
#include "src/llm/capabilities.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/llm.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"

namespace qm::chat {

// One entry of the model message list, in conversation order (role, content, images, text
// files, the assistant's tool calls, tool_call_id/call_id on tool results, reasoning).
using TurnMessage = llm::ModelMessage;

// An image attachment of the user's message, already stored as a file.
struct TurnImageFile {
  std::string name;
  std::string stored_path;
};

// Everything the chat request passes in for one turn; the turn owns it from then on.
struct TurnRequest {
  providers::SamplingSettings sampling;  // from the preset or the overrides the request chose
  providers::ModelChoice model;
  std::vector<TurnMessage> turn_messages;  // the last one is the user's prompt
  std::string conversation_id;
  std::string user_message_text;
  std::string user_message_id;
  std::vector<TurnImageFile> image_files;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model_participant_id;
  std::optional<std::string> assistant_id;
  bool tools_disabled = false;  // e.g. translation turns: no tools, no skills
};

// The shared services of the turn.
struct TurnContext {
  state::AppState state;             // pools (main serves reads and the save), generation registry, ...
  std::shared_ptr<AppHandle> app;    // event emission when `events` is not set; may be null
  EventSink events;                // when set, every UI event of the turn goes here instead
  // The conversation's entry in the registry of running generations (may be null): a stop
  // request on its handle (the stop command) cancels the turn, and the turn's closing releases
  // exactly this entry when the turn ends, on every road.
  std::shared_ptr<state::GenerationEntry> generation;
  // The token of the job the turn runs in, a child of the application token: exit cancels it,
  // and the turn then ends as on a stop (the partial reply and the cancelled tool calls saved).
  std::optional<rt::CancellationToken> job;
  // The turn's closing event, when the caller prepared the turn's input under it already (and
  // gave it `generation`); otherwise the turn makes its own over `generation`.
  std::shared_ptr<TurnClosing> closing;
  // Folder that generated images are stored under ("files/<hash>.<ext>"); empty for the
  // application's attachments folder.
  std::string attachments_dir;
};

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
