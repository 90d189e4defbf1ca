#pragma once
// The chat commands: sending a message, answering a stored turn again and stopping a running
// turn. Each command stores what it must, registers the turn, launches its background task
// and answers at once; the reply reaches the interface through the turn's events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/providers/model_choice.h"
#include "platform/runtime/cancel.h"
#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/request.h"
#include "src/db/conversations/records.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::chat {

// The arguments of send_message, in the order they are read.
struct SendMessageArgs {
  std::string conversation_id;
  std::string content;
  qm::providers::ModelChoice model;  // "provider", "model", "apiKey", "baseUrl", "apiStyle"
  std::optional<bool> include_history;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<std::vector<std::string>> urls_to_fetch;
  std::optional<std::vector<ImageAttachmentInput>> images;
  std::optional<std::vector<FileAttachmentInput>> files;
  std::optional<bool> search_enabled;
  std::optional<db::ModelParameterOverrides> parameter_overrides;
  std::optional<std::int64_t> context_message_count;
  std::optional<bool> use_provider_defaults;
  std::optional<bool> disable_tools;
  std::optional<std::vector<std::string>> reuse_fetch_result_ids;
  std::optional<std::string> sibling_of_message_id;
  std::optional<std::vector<std::string>> reuse_attachment_ids;
  std::optional<std::string> message_id;

  static SendMessageArgs read(commands::Call& call);
};

// The arguments of regenerate_message, in the order they are read.
struct RegenerateArgs {
  std::string conversation_id;
  std::string message_id;
  qm::providers::ModelChoice model;  // "provider", "model", "apiKey", "baseUrl", "apiStyle"
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<db::ModelParameterOverrides> parameter_overrides;
  std::optional<std::int64_t> context_message_count;
  std::optional<bool> use_provider_defaults;
  std::optional<bool> disable_tools;

  static RegenerateArgs read(commands::Call& call);
};

// Stores the user message, registers and launches its turn, and answers the stored message.
// Refusals leave nothing behind: no message row, no registry entry.
db::Message send_message(state::AppState& st, std::shared_ptr<AppHandle> app, SendMessageArgs args);

// Answers a stored user turn again (named itself or by one of its replies), as a new reply
// beside the earlier ones.
void regenerate_message(state::AppState& st, std::shared_ptr<AppHandle> app, RegenerateArgs args);

// Cancels the conversation's running turn and announces "generation-stopped"; false when no
// turn is running.
bool stop_generation(state::AppState& st, AppHandle& app, const std::string& conversation_id);

// Starts the turn's background task and returns at once. The registry entry the request
// carries goes away when the task ends, whatever ends it.
void spawn_chat_request(ChatRequest request);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler send_message, regenerate_message, stop_generation;
}  // namespace ipc

}  // namespace qm::commands::chat
