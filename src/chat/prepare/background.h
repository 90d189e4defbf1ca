#pragma once
// A turn's background preparation: the body of the turn's task, which prepares the model's input
// and runs the turn, and the pieces of it that need no running turn: the turn's tool ids, the
// user text with fetched pages appended and the sampling parameters.

#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/cancel.h"
#include "platform/runtime/oneshot.h"
#include "src/chat/turn/turn.h"
#include "src/chat/prepare/inputs.h"
#include "src/chat/prepare/request.h"
#include "src/chat/prepare/url_processing.h"
#include "src/db/catalog/records.h"
#include "src/state/app_state.h"

namespace qm::chat {

// Links attachments of earlier messages that the user sends again to the turn's message, in
// list order, announcing each with "attachment-update"; an existing link stays as it is.
void relink_reused_attachments(const state::AppState& st, const std::shared_ptr<AppHandle>& app,
                               const std::string& conversation_id, const std::string& user_message_id,
                               const std::vector<std::string>& attachment_ids);

// The turn's events, held until its user message is stored (ChatRequest::user_message_stored)
// and then passed on to `app`; none is shown when the message could not be stored (false, a
// closed slot, or `token` cancelled while waiting). Only the first event waits, about as long
// as the commit outlasts the turn's set-up.
EventSink events_once_stored(rt::OneShot<bool> stored, std::shared_ptr<AppHandle> app, rt::CancellationToken token);

// The user text for the model: the typed content, each fetched page (or its failure note)
// and the search context.
std::string append_fetched_content(const std::string& content, const std::vector<FetchedUrl>& fetched,
                                   const std::optional<std::string>& search_context = std::nullopt);

// Sampling parameters by precedence: provider defaults, the request's overrides, the
// conversation's preset (named in its settings as the turn read them), the assistant's preset.
qm::providers::SamplingSettings resolve_sampling_params(const state::AppState& st,
                                                       const std::optional<db::ConversationSettings>& settings,
                                                       bool use_provider_defaults,
                                                       const std::optional<db::ModelParameterOverrides>& overrides,
                                                       const std::optional<catalog::Assistant>& assistant);

// A stored preset as request settings: a negative token limit counts as unset, and the extra
// parameters stay the JSON the preset reader parsed.
qm::providers::SamplingSettings preset_sampling(const catalog::ModelParameterPreset& preset);

// The body of the turn's task: prepares the model's input and runs the turn. `job` is the
// task's token (a child of the application token): exit stops the turn through it. Every road
// out of here ends with exactly one "chat-complete" or "chat-error", sent after the
// conversation is free.
void process_chat_request(ChatRequest request, std::optional<rt::CancellationToken> job = std::nullopt);

// Starts the turn's background task on the turn executor and returns at once. The registry
// entry the request carries goes away when the task ends, whatever ends it; an exiting
// application starts no turn, and the request still ends with its one closing event.
void spawn_chat_request(ChatRequest request);

}  // namespace qm::chat
