#pragma once
// The record that hands one chat turn from the send (or regeneration) that accepted it to its
// background task, and the turn's place in the registry of running generations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/providers/model_choice.h"
#include "platform/runtime/oneshot.h"
#include "src/chat/prepare/inputs.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"

namespace qm::chat {

// The chat's log target, shared by the send and the turn's preparation.
inline constexpr std::string_view kChatTarget = "quillmere_desktop_lib::commands::chat";

// The arguments of send_message, in the order they are read. regenerate_message reads the
// same record, without the text, the attachments, the pages and the search switch: its
// `message_id` names the stored turn to answer again, whose text the turn then takes.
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
};

// The arguments of regenerate_message: the send's record, with `message_id` naming the turn to
// answer again.
using RegenerateArgs = SendMessageArgs;

// One turn as the send or the regeneration hands it to the background task: the command's
// arguments, taken over whole, and what the send settled for the turn.
struct ChatRequest {
  state::AppState state;
  std::shared_ptr<AppHandle> app;
  SendMessageArgs args;
  std::string user_message_id;
  std::shared_ptr<state::GenerationEntry> generation;  // never null once launched
  bool is_regenerate = false;
  // Set by a send that starts its turn before the user message is stored: true once the
  // message's commit is done, false (or closed) when the send failed. The turn reads nothing
  // that the send writes, and shows nothing, before it is true.
  std::optional<rt::OneShot<bool>> user_message_stored;
  // Set by that send before `user_message_stored` says true: the stored message has no parent
  // (its conversation's first, or a new first one beside it), so it has no history before it.
  std::shared_ptr<std::atomic<bool>> user_message_is_root;

  bool search_enabled() const { return args.search_enabled.value_or(false); }
  bool use_provider_defaults() const { return args.use_provider_defaults.value_or(false); }
  bool disable_tools() const { return args.disable_tools.value_or(false); }
  const std::vector<std::string>& reuse_attachment_ids() const {
    static const std::vector<std::string> none;
    return args.reuse_attachment_ids ? *args.reuse_attachment_ids : none;
  }
};

}  // namespace qm::chat
