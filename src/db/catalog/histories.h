#pragma once
// Input history (`prompt_history`, newest 100) and translation history (`translation_history`,
// newest 200, one entry per source text and language pair), both in the device-local database.
// The one-time fill of the input history at start-up belongs to the database initialisation.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/catalog/records.h"
#include "src/db/catalog/requests.h"

namespace qm::db { class Connection; }

namespace qm::catalog {

inline constexpr int kPromptHistoryLimit = 100;
inline constexpr int kTranslationHistoryLimit = 200;

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string trim_unicode_space(std::string_view text);

// Stores the trimmed text (once; a repeat moves it to the front) and keeps the newest 100.
// A text that is only white space stores nothing.
void insert_prompt_history(db::Connection& local, const std::string& content);
std::vector<std::string> load_prompt_history(db::Connection& local);  // newest first

// Stores or refreshes the entry of (source text, source language, target language) and keeps
// the newest 200. None when either text is empty once trimmed (nothing stored).
std::optional<TranslationHistoryEntry> insert_translation_history(
    db::Connection& local, const CreateTranslationHistoryRequest& req);
std::vector<TranslationHistoryEntry> load_translation_history(db::Connection& local);  // newest first
void delete_translation_history_row(db::Connection& local, const std::string& id);
void clear_translation_history_rows(db::Connection& local);

}  // namespace qm::catalog
