#pragma once
// Input history and translation history commands, on the device-local database.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::library {

// Records the trimmed text (a repeat moves it to the front; white space alone stores nothing).
void add_prompt_history_entry(state::AppState& st, const std::string& content);
std::vector<std::string> get_prompt_history(state::AppState& st);  // newest first

// The stored entry, none when either text is empty once trimmed.
std::optional<catalog::TranslationHistoryEntry> add_translation_history_entry(
    state::AppState& st, const catalog::CreateTranslationHistoryRequest& req);
std::vector<catalog::TranslationHistoryEntry> list_translation_history(state::AppState& st);
void delete_translation_history_entry(state::AppState& st, const std::string& id);
void clear_translation_history(state::AppState& st);

namespace ipc {
using Handler = nlohmann::ordered_json(commands::Call&);
Handler add_prompt_history_entry, get_prompt_history, add_translation_history_entry, list_translation_history,
    delete_translation_history_entry, clear_translation_history;
}  // namespace ipc

}  // namespace qm::commands::library
