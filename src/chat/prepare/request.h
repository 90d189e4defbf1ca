#pragma once
// The record that hands one chat turn from the command that accepted it to its background
// task, and the turn's place in the registry of running generations.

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

namespace qm::commands::chat {

// The chat's log target, shared by the command and the turn's preparation.
inline constexpr std::string_view kChatTarget = "quillmere_desktop_lib::commands::chat";

// The values of one turn, as the command read them.
struct ChatRequest {
  state::AppState state;
  std::shared_ptr<AppHandle> app;
  std::string conversation_id;
  std::string content;
  qm::providers::ModelChoice model;
  std::optional<bool> include_history;
  std::optional<std::string> system_prompt;
  std::optional<std::string> user_prompt;
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::optional<std::vector<std::string>> urls_to_fetch;
  std::optional<std::vector<ImageAttachmentInput>> images;
  std::optional<std::vector<FileAttachmentInput>> files;
  bool search_enabled = false;
  std::string user_message_id;
  std::shared_ptr<state::GenerationEntry> generation;  // never null once launched
  std::optional<db::ModelParameterOverrides> parameter_overrides;
  std::optional<std::int64_t> context_message_count;
  bool use_provider_defaults = false;
  bool disable_tools = false;
  std::optional<std::vector<std::string>> reuse_fetch_result_ids;
  bool is_regenerate = false;
  std::vector<std::string> reuse_attachment_ids;
  // Set by a send that starts its turn before the user message is stored: true once the
  // message's commit is done, false (or closed) when the send failed. The turn reads nothing
  // that the send writes, and shows nothing, before it is true.
  std::optional<rt::OneShot<bool>> user_message_stored;
  // Set by that send before `user_message_stored` says true: the stored message has no parent
  // (its conversation's first, or a new first one beside it), so it has no history before it.
  std::shared_ptr<std::atomic<bool>> user_message_is_root;
};

}  // namespace qm::commands::chat
