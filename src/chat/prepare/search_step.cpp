#include "src/chat/prepare/search_step.h"

#include <functional>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "platform/ids/uuid.h"
#include "platform/json/strict.h"
#include "platform/time/rfc3339.h"
#include "src/chat/aux_models/aux_models.h"
#include "src/db/catalog/settings.h"
#include "src/db/conversations/steps.h"
#include "src/llm/llm.h"
#include "src/llm/tools/web_search_tool.h"
#include "src/services/logger.h"

namespace qm::chat::search_step {
namespace {

constexpr std::string_view kSearchStepLogTarget = "quillmere_desktop_lib::web_search";

constexpr const char* kDecisionSystemPrompt =
    "You decide whether answering the user's message needs a web search. Search when the answer depends on "
    "current or changing facts (news, prices, releases, schedules, weather, recent events), on a specific "
    "web page, product or person you may not know well, or when the user asks to look something up. Do not "
    "search for greetings, small talk, creative writing, translation, or work on text and code the user "
    "provides.\n"
    "Answer with one JSON object and nothing else:\n"
    "{\"search_needed\": true or false, \"query\": \"the search words, in the language of the message\" or null, "
    "\"reasoning\": \"one short sentence\"}";

struct DecisionRecord {
  static constexpr std::string_view json_name = "SearchDecision";
  bool search_needed = false;
  std::optional<std::string> query;
  std::string reasoning;

  static DecisionRecord read_json(json::Record& r) {
    DecisionRecord d;
    d.search_needed = r.req<bool>("search_needed");
    d.query = r.opt<std::string>("query");
    d.reasoning = r.or_default<std::string>("reasoning");
    return d;
  }
};

void emit(const std::shared_ptr<AppHandle>& app, std::string_view event, const nlohmann::ordered_json& payload) {
  if (app) app->emit(std::string(event), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The small model's decision within the time limit, or why there is none.
std::expected<SearchDecisionAnswer, std::string> ask_decision(const state::AppState& st, const SearchStepInput& in,
                                                              const rt::CancellationToken& cancel) {
  providers::ModelChoice model = in.model;
  try {
    model = qm::chat::resolve_tiny_model(*st.db.main->acquire(), in.model);
  } catch (const std::exception& e) {
    qm::log::warn(kSearchStepLogTarget, "⚠️ [web_search] Tiny model lookup failed, using the conversation model: {}",
                  e.what());
  }
  std::vector<llm::ModelMessage> messages(2);
  messages[0].role = "system";
  messages[0].content = kDecisionSystemPrompt;
  messages[1].role = "user";
  messages[1].content = in.content;
  const rt::CancellationToken token = cancel.child(rt::deadline_in(kDecisionTimeLimit));
  auto reply = llm::run_one_shot_completion(model, messages, token);
  if (token.timed_out()) return std::unexpected(fmt::format("timed out after {} s", kDecisionTimeLimit.count()));
  if (cancel.is_cancelled()) return std::unexpected(std::string("cancelled"));
  if (!reply) return std::unexpected(reply.error());
  return read_decision_answer(reply->content);
}

std::string insert_decision(db::Connection& conn, const std::string& message_id, const SearchDecisionAnswer& d) {
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  conn.execute(
      "INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, search_result_id, "
      "display_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, 0, ?, ?)",
      id, message_id, d.reasoning, d.search_needed ? 1 : 0, d.query, now, now);
  return id;
}

// The search result row, and the decision pointed at it, in one transaction.
std::string store_search(db::Connection& conn, const std::string& message_id, const std::string& decision_id,
                         const web_search::WebSearchResponse& r) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& h : r.results) items.push_back(h.to_json());
  const std::string id = uuid_v7();
  const std::string now = now_rfc3339();
  db::Transaction tx(conn);
  conn.execute(
      "INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, "
      "created_at, items_json, updated_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
      id, message_id, r.query, std::string(to_text(r.provider)), static_cast<std::int64_t>(r.results.size()),
      r.searched_at, now, items.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), now);
  conn.execute("UPDATE search_decisions SET search_result_id = ?, updated_at = ? WHERE id = ?", id, now, decision_id);
  tx.commit();
  return id;
}

}  // namespace

std::expected<SearchDecisionAnswer, std::string> read_decision_answer(std::string_view answer) {
  // Models wrap the object in a fenced block or a sentence; the object itself is the span
  // from the first "{" to the last "}".
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::unexpected(std::string("the answer holds no JSON object"));
  try {
    auto d = json::read_text<DecisionRecord>(answer.substr(open, close - open + 1));
    return SearchDecisionAnswer{d.search_needed, std::move(d.query), std::move(d.reasoning)};
  } catch (const json::Error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

SearchOutcome process_web_search(const state::AppState& st, const std::shared_ptr<AppHandle>& app,
                                 const SearchStepInput& in, const rt::CancellationToken& cancel,
                                 const web_search::PageSources& sources) {
  const nlohmann::ordered_json where{{"message_id", in.user_message_id}, {"conversation_id", in.conversation_id}};
  emit(app, "search-decision-started", where);
  qm::log::info(kSearchStepLogTarget, "🔍 [web_search] Deciding whether the message needs a web search");

  SearchDecisionAnswer decision;
  if (auto asked = ask_decision(st, in, cancel)) {
    decision = std::move(*asked);
  } else {
    // Without a decision the turn still gets a search, on the message's own words.
    qm::log::warn(kSearchStepLogTarget, "⚠️ [web_search] Search decision unavailable: {}", asked.error());
    decision.search_needed = true;
    decision.reasoning = "Search decision unavailable: " + asked.error();
  }
  if (decision.search_needed && (!decision.query || decision.query->find_first_not_of(" \t\r\n") == std::string::npos))
    decision.query = web_search::extract_search_keywords(in.content);

  std::string decision_id;
  try {
    auto conn = st.db.main->acquire();
    decision_id = insert_decision(*conn, in.user_message_id, decision);
    auto payload = where;
    payload["decision"] = db::load_search_decision(*conn, decision_id).to_json();
    emit(app, "search-decision-complete", payload);
  } catch (const std::exception& e) {
    qm::log::error(kSearchStepLogTarget, "❌ [web_search] Failed to store the search decision: {}", e.what());
    return {};
  }
  qm::log::info(kSearchStepLogTarget, "🔍 [web_search] Search needed: {}", decision.search_needed);
  if (!decision.search_needed || !decision.query || decision.query->empty()) return {};

  web_search::Engine engine = catalog::default_search_provider();
  try {
    engine = catalog::read_search_provider_setting(*st.db.main->acquire());
  } catch (const std::exception&) {
    // An unreadable setting gives the default engine.
  }
  auto found = web_search::search_web(*decision.query, engine, web_search::kDefaultMaxResults, sources, cancel);
  auto completed = where;
  if (!found) {
    qm::log::error(kSearchStepLogTarget, "❌ [web_search] Search failed: {}", found.error());
    completed["search_result_id"] = nullptr;
    completed["error"] = found.error();
    emit(app, "search-completed", completed);
    return {};
  }
  std::string result_id;
  try {
    result_id = store_search(*st.db.main->acquire(), in.user_message_id, decision_id, *found);
  } catch (const std::exception& e) {
    qm::log::error(kSearchStepLogTarget, "❌ [web_search] Failed to store the search results: {}", e.what());
    return {};
  }
  completed["search_result_id"] = result_id;
  completed["query"] = found->query;
  completed["provider"] = std::string(to_text(found->provider));
  completed["total_results"] = found->results.size();
  emit(app, "search-completed", completed);
  auto update = where;
  update["search_result_id"] = result_id;
  emit(app, "attachment-update", update);

  SearchOutcome out;
  out.search_result_id = result_id;
  if (in.model_can_fetch) {
    out.context = web_search::format_search_results(*found);
  } else {
    for (const auto& h : found->results) out.hit_urls.push_back(h.url);
  }
  return out;
}

SearchOutcome run_turn_search(const chat::ChatRequest& r, bool model_can_fetch,
                              const std::optional<rt::CancellationToken>& job) {
  if (!r.search_enabled()) return {};
  const rt::CancellationToken cancel = job ? job->child() : rt::CancellationToken();
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (r.generation) on_stop.emplace(r.generation->token().get_token(), std::function<void()>([cancel] { cancel.cancel(); }));
  SearchStepInput in;
  in.conversation_id = r.args.conversation_id;
  in.content = r.args.content;
  in.model = r.args.model;
  in.user_message_id = r.user_message_id;
  in.model_can_fetch = model_can_fetch;
  return process_web_search(r.state, r.app, in, cancel, llm::search_page_sources());
}

}  // namespace qm::chat::search_step
