#pragma once
// What a chat turn is handed: its request (the model input its preparation built, and who
// speaks), and the shared services it runs with. Every step of the turn reads them from here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "agent-core/providers/sampling.h"
#include "platform/runtime/cancel.h"
#include "src/chat/turn/closing.h"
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

}  // namespace qm::chat
