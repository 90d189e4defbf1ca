/*
 * Turns a message's links into page text for the model and stores the outcome with the message.
 * process_message_urls takes stored results first, then fetches the new URLs one after another;
 * each new one passes through new_row, fetch_one and a small transaction. Both halves share one
 * `order` counter, so reused pages come before fresh ones. Text is handed to storage whole and cut
 * on its way to the model, and connections are taken for short database steps, not held during a
 * fetch.
 */
#include "src/chat/prepare/url_processing.h"

#include <nlohmann/json.hpp>

#include <set>

#include "platform/ids/uuid.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/contexts.h"
#include "src/services/logger.h"
#include "src/services/storage.h"
#include "src/web_fetch/config.h"
#include "src/web_fetch/extract.h"
#include "src/web_fetch/fetch.h"
#include "src/web_fetch/store.h"

namespace qm::chat {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::commands::chat::url_processing";

// A null `app` drops the event. dump() sits inside the try because it throws on text that is not
// valid UTF-8, and that must not end the fetching.
void emit(const std::shared_ptr<AppHandle>& app, std::string_view event, const nlohmann::json& payload) {
  if (!app) return;
  try {
    app->emit(event, payload.dump());
  } catch (...) {
    // Delivery is never relied on.
  }
}

// Every "url" text in the search record's items: those URLs came from the search.
std::set<std::string> search_hit_urls(db::Connection& conn, const std::optional<std::string>& search_result_id) {
  std::set<std::string> out;
  if (!search_result_id) return out;
  try {
    auto rows = conn.query("SELECT items_json FROM search_results WHERE id = ?", *search_result_id);
    if (rows.empty()) return out;
    auto text = rows.front().get<std::optional<std::string>>(0);
    if (!text) return out;
    // Parsed without exceptions: broken JSON becomes a discarded value, which is neither object
    // nor array, so the walk ends with an empty set.
    const nlohmann::json items = nlohmann::json::parse(*text, nullptr, false);
    // An explicit stack instead of recursion, so deep nesting does not use up the call stack. The
    // pointers refer into `items`, which must outlive the walk. For
    // {"results":[{"url":"u1","meta":{"url":"u2"}}]} both u1 and u2 are collected.
    std::vector<const nlohmann::json*> stack;
    stack.push_back(&items);
    while (!stack.empty()) {
      const nlohmann::json* v = stack.back();
      stack.pop_back();
      if (v->is_object()) {
        for (auto it = v->begin(); it != v->end(); ++it) {
          if (it.key() == "url" && it->is_string()) out.insert(it->get<std::string>());
          else stack.push_back(&*it);
        }
      } else if (v->is_array()) {
        for (const auto& e : *v) stack.push_back(&e);
      }
    }
  } catch (const std::exception& e) {
    qm::log::warn(kTarget, "⚠️ [url_processing] Search record {} unreadable: {}", *search_result_id, e.what());
  }
  return out;
}

// Page addresses stay out of the log, as the permission log keeps them out.
std::string without_urls(const std::string& text) {
  // npos is the largest size_t, so min gives the first scheme found, or npos when neither occurs.
  // Everything from there on is dropped, including words after the address: "GET", an https
  // address and "timed out" are logged as "GET [URL redacted]".
  std::size_t at = std::min(text.find("http://"), text.find("https://"));
  if (at == std::string::npos) return text;
  return text.substr(0, at) + "[URL redacted]";
}

db::FetchResult new_row(const std::string& url, const std::string& source_type, const std::string& source_id) {
  db::FetchResult f;
  f.id = qm::uuid_v7();
  f.source_type = source_type;
  f.source_id = source_id;
  f.url = url;
  f.content_type = "text/markdown";
  f.created_at = qm::now_rfc3339();
  f.updated_at = f.created_at;
  return f;
}

// Fetches one URL and fills the row; the model's text on success, else the error.
std::expected<std::string, std::string> fetch_one(const std::string& url, const web_fetch::FetchConfig& config,
                                                  const std::filesystem::path& attachments_dir, db::FetchResult& row,
                                                  const rt::CancellationToken& cancel) {
  auto page = web_fetch::fetch_page(url, config, cancel);
  if (!page) return std::unexpected(page.error());
  // Type and size are recorded before extraction, so a page that was loaded but could not be
  // extracted keeps them in its failed row.
  row.original_mime = page->media_type.empty() ? std::nullopt : std::optional(page->media_type);
  row.original_size = static_cast<std::int64_t>(page->body.size());
  auto extracted = web_fetch::extract_page(*page, cancel);
  if (!extracted) return std::unexpected(extracted.error());
  auto stored = web_fetch::store_fetch_content(attachments_dir, extracted->text);
  if (!stored) return std::unexpected("Failed to store the fetched content: " + stored.error());
  if (!extracted->title.empty()) row.title = extracted->title;
  row.description = extracted->description;
  row.keywords = extracted->keywords;
  if (!extracted->headings.empty()) row.headings = nlohmann::json(extracted->headings).dump();
  row.favicon_url = extracted->favicon_url;
  row.storage_path = stored->storage_path;
  row.content_hash = stored->content_hash;
  row.processed_size = static_cast<std::int64_t>(extracted->text.size());
  // Set last, after the steps that can return an error, so a row marked completed has its stored
  // content behind it.
  row.status = "completed";
  return std::move(extracted->text);
}

}  // namespace

std::string text_for_model(std::string text) { return web_fetch::cut_for_model(std::move(text)); }

std::optional<FetchedUrl> load_reused_fetch_result(const std::filesystem::path& attachments_dir,
                                                   const db::FetchResult& result) {
  auto text = web_fetch::read_fetch_content(attachments_dir, result.storage_path);
  if (!text) {
    qm::log::error(kTarget, "Failed to read fetch_result {} from {}: {}", result.id, result.storage_path, text.error());
    return std::nullopt;
  }
  return FetchedUrl{result.url, text_for_model(std::move(*text)), std::nullopt};
}

std::vector<FetchedUrl> reload_message_fetches(const state::AppState& st, const std::string& user_message_id) {
  std::vector<FetchedUrl> out;
  std::vector<db::FetchResult> stored;
  try {
    stored = db::load_message_fetch_results(*st.db.main->acquire(), user_message_id);
  } catch (const std::exception& e) {
    qm::log::error(kTarget, "Failed to load fetch results for {}: {}", user_message_id, e.what());
    return out;
  }
  auto dir = services::get_attachments_dir();
  if (!dir) return out;
  for (const auto& r : stored) {
    if (r.status != "completed") continue;  // a failed fetch has no content
    if (auto f = load_reused_fetch_result(*dir, r)) out.push_back(std::move(*f));
  }
  return out;
}

std::pair<std::vector<FetchedUrl>, std::vector<std::string>> process_message_urls(
    const state::AppState& st, const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& reuse_ids,
    const std::vector<std::string>& urls, const std::optional<std::string>& search_result_id,
    const std::string& user_message_id, const std::string& conversation_id, const rt::CancellationToken& cancel) {
  std::pair<std::vector<FetchedUrl>, std::vector<std::string>> out;
  if (reuse_ids.empty() && urls.empty()) return out;
  auto& [fetched, ids] = out;
  const nlohmann::json base{{"message_id", user_message_id}, {"conversation_id", conversation_id}};
  auto dir = services::get_attachments_dir();
  if (!dir) {
    qm::log::error(kTarget, "Attachments directory unavailable: {}", dir.error());
    return out;
  }
  nlohmann::json started = base;
  started["total"] = reuse_ids.size() + urls.size();
  emit(app, "attachment-processing-started", started);
  std::int32_t order = 0;
  auto announce = [&](const std::string& id) {
    nlohmann::json p = base;
    p["attachment_id"] = id;
    emit(app, "attachment-update", p);
  };

  for (const auto& id : reuse_ids) {
    try {
      auto conn = st.db.main->acquire();
      db::FetchResult r = db::load_fetch_result(*conn, id);
      // The counter runs on into the fetches below: with two reused results, linked at 0 and 1,
      // the first new URL gets 2. A reused id that cannot be loaded throws before the increment
      // and takes no number.
      db::link_message_context(*conn, user_message_id, db::ContextKind::FetchResult, r.id, order++);
      ids.push_back(r.id);
      announce(r.id);
      if (r.status == "completed") {
        // An unreadable file leaves its id in `ids` without an entry in `fetched`, so the two
        // lists must not be paired by index.
        if (auto f = load_reused_fetch_result(*dir, r)) fetched.push_back(std::move(*f));
      } else {
        fetched.push_back({r.url, "", r.error.value_or("fetch failed")});
      }
    } catch (const std::exception& e) {
      qm::log::error(kTarget, "❌ [url_processing] Could not reuse fetch result {}: {}", id, e.what());
    }
  }

  web_fetch::FetchConfig config;
  std::set<std::string> hits;
  try {
    auto conn = st.db.main->acquire();
    // If this throws, `hits` stays empty as well and every URL is treated as a user link.
    config = web_fetch::load_fetch_config(*conn);
    hits = search_hit_urls(*conn, search_result_id);
  } catch (const std::exception& e) {
    qm::log::warn(kTarget, "⚠️ [url_processing] Settings unreadable, fetching with the defaults: {}", e.what());
  }
  for (const auto& url : urls) {
    const bool from_search = hits.contains(url);
    // Dereferencing the search id is valid here: `hits` has entries only when one was given.
    db::FetchResult row = from_search ? new_row(url, "search", *search_result_id)
                                      : new_row(url, "user_link", user_message_id);
    // After a stop the loop still goes through the rest, giving the model a "Fetch stopped" error
    // for each URL not yet tried.
    auto text = cancel.is_cancelled() ? std::unexpected(std::string("Fetch stopped"))
                                      : fetch_one(url, config, *dir, row, cancel);
    if (!text) {
      row.status = "failed";
      row.error = text.error();
      qm::log::warn(kTarget, "⚠️ [url_processing] Fetch failed: {}", without_urls(text.error()));
    }
    try {
      auto conn = st.db.main->acquire();
      // One commit for row and link, so neither is stored without the other. The id and the event
      // follow the commit, when a listener can already read the row.
      db::Transaction tx(*conn);
      web_fetch::insert_fetch_result(*conn, row);
      db::link_message_context(*conn, user_message_id, db::ContextKind::FetchResult, row.id, order++);
      tx.commit();
      ids.push_back(row.id);
      announce(row.id);
    } catch (const std::exception& e) {
      qm::log::error(kTarget, "❌ [url_processing] Could not store the fetch result: {}", e.what());
    }
    // Reached even when storing failed, so the model still gets the page; its id is then absent
    // from the complete event.
    if (text) fetched.push_back({url, text_for_model(std::move(*text)), std::nullopt});
    else fetched.push_back({url, "", text.error()});
  }

  nlohmann::json complete = base;
  complete["fetch_result_ids"] = ids;
  emit(app, "attachment-processing-complete", complete);
  return out;
}

}  // namespace qm::chat
