#pragma once
// Conversation titles from a small auxiliary model: the automatic title beside a conversation's
// first turn that says enough, the title asked for by the interface, and the model a
// conversation talks to, found from its participants.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/cancel.h"
#include "src/chat/aux_models/aux_models.h"
#include "src/db/sqlite/db.h"
#include "src/state/app_state.h"

namespace qm::chat {

inline constexpr std::string_view kTitleTarget = "quillmere_desktop_lib::commands::chat::title";

using ModelChoice = qm::providers::ModelChoice;

extern const std::string_view TITLE_SYSTEM_PROMPT;

// A title request that has not ended by then is given up, so a provider that never answers
// cannot hold a task for ever.
inline constexpr std::chrono::seconds kTitleTimeLimit{60};

// The cleaned first line of a model's answer, or none when it is no usable title (no letter or
// digit, more than 12 words or more than 80 characters).
std::optional<std::string> extract_title(std::string_view answer);

// True when the text says too little to title a conversation (greetings, thanks, test words,
// numbers, or no words at all).
bool is_low_signal_message(std::string_view text);

// The text quoted as the unusable-title error shows it: in double quotes, with escapes.
std::string quote_answer(std::string_view answer);

std::expected<std::string, std::string> generate_title(db::Connection& conn, const std::string& user_text,
                                                       const ModelChoice& conversation_model,
                                                       std::chrono::milliseconds limit = kTitleTimeLimit,
                                                       const rt::CancellationToken& job = rt::CancellationToken());

// True when the conversation exists and has no title yet; a failed read counts as false.
bool conversation_is_untitled(db::Connection& conn, const std::string& conversation_id);

// Titles an untitled conversation from the turn's user message, stores the title and announces
// it with "conversation-updated". Nothing reaches the caller; failures are logged. `job` (the
// job's token: exit cancels it) ends the model call early.
void auto_generate_title(std::shared_ptr<AppHandle> app, state::AppState st, std::string conversation_id,
                         std::string user_text, ModelChoice turn_model,
                         std::chrono::milliseconds limit = kTitleTimeLimit,
                         const rt::CancellationToken& job = rt::CancellationToken());

// Titles an untitled conversation beside its turn, which calls this once its agent is built: a
// background worker checks the title and starts the title job ("qm-auto-title", under the
// application's jobs) only when there is none. Returns at once; the turn never waits for it.
void start_title_task(std::shared_ptr<AppHandle> app, state::AppState st, std::string conversation_id,
                      std::string user_text, ModelChoice turn_model);

// The model a conversation talks to: its first assistant or model participant.
std::expected<ModelChoice, std::string> resolve_conversation_model(db::Connection& conn,
                                                                   const std::string& conversation_id);

}  // namespace qm::chat
