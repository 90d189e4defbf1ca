#pragma once
// The pages a chat turn reads: URLs the user named (and search hits), fetched through the
// configured tiers, stored as fetch results of the user message, and handed to the model; and
// the stored ones of a message read back for a regenerated turn.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/cancel.h"
#include "src/db/conversations/records.h"
#include "src/state/app_state.h"
#include "src/state/managed.h"

namespace qm::chat {

struct FetchedUrl {
  std::string url;
  std::string content;
  std::optional<std::string> error;
};

// Reuses the named stored fetch results, then fetches `urls` in order; stores a row per URL
// (failures as "failed" rows; "search" rows for the hits of `search_result_id`, else
// "user_link"), the Markdown under "fetch/{hash}.md" in the attachments folder, and links each
// to the message. Emits "attachment-processing-started", an "attachment-update" per result and
// "attachment-processing-complete". Never fails. The second list holds the ids of the results.
std::pair<std::vector<FetchedUrl>, std::vector<std::string>> process_message_urls(
    const state::AppState& st, const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& reuse_ids,
    const std::vector<std::string>& urls, const std::optional<std::string>& search_result_id,
    const std::string& user_message_id, const std::string& conversation_id, const rt::CancellationToken& cancel);

// The stored content of one fetch result as the model gets it; none (with an error log line)
// when its file cannot be read.
std::optional<FetchedUrl> load_reused_fetch_result(const std::filesystem::path& attachments_dir,
                                                   const db::FetchResult& result);

// The stored fetch results of a message, in their order, for a regenerated turn. Never fails.
std::vector<FetchedUrl> reload_message_fetches(const state::AppState& st, const std::string& user_message_id);

// What one page gives the model: at most 100,000 characters, with a note when it was cut.
std::string text_for_model(std::string text);

}  // namespace qm::chat
