#include "src/chat/prepare/background.h"

#include <algorithm>
#include <atomic>

#include <nlohmann/json.hpp>

#include "src/chat/prepare/attachment_processing.h"
#include "src/chat/prepare/attachment_storage.h"
#include "src/chat/prepare/message_builder.h"
#include "src/chat/prepare/search_step.h"
#include "src/chat/prepare/turn_facts.h"
#include "src/chat/turn/closing.h"
#include "src/db/catalog/provider_key.h"
#include "platform/runtime/jobs.h"
#include "platform/runtime/pool.h"
#include "src/services/logger.h"
#include "src/services/storage.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/presets.h"
#include "src/db/conversations/attachments.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/llm/capabilities.h"
#include "src/llm/unicode_text.h"
#include "platform/crypto/base64.h"

namespace qm::chat {
namespace {

constexpr std::string_view kBackgroundLogTarget = kChatTarget;

std::optional<std::uint64_t> token_limit(std::optional<std::int64_t> v) {
  // A negative limit cannot be sent; it counts as unset.
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}


std::optional<catalog::Assistant> load_turn_assistant(const state::AppState& st,
                                                      const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  try {
    auto a = catalog::load_assistant(*st.db.main->acquire(), *id);
    if (!a) {
      qm::log::warn(kBackgroundLogTarget, "⚠️  [background_task] Assistant not found: {}", *id);
      return std::nullopt;
    }
    std::optional<double> temp = a->preset ? a->preset->sampling.temperature : std::nullopt;
    std::optional<std::int64_t> max = a->preset ? a->preset->sampling.max_tokens : std::nullopt;
    qm::log::info(kBackgroundLogTarget, "📋 [background_task] Using assistant config: temp={}, max_tokens={}", debug_opt(temp),
                  debug_opt(max));
    return a;
  } catch (const std::exception& e) {
    qm::log::warn(kBackgroundLogTarget, "⚠️  [background_task] Error fetching assistant: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

void relink_reused_attachments(const state::AppState& st, const std::shared_ptr<AppHandle>& app,
                               const std::string& conversation_id, const std::string& user_message_id,
                               const std::vector<std::string>& attachment_ids) {
  if (attachment_ids.empty()) return;
  auto conn = st.db.main->acquire();
  for (std::size_t i = 0; i < attachment_ids.size(); ++i) {
    const std::string& id = attachment_ids[i];
    try {
      db::link_message_attachment(*conn, user_message_id, id, static_cast<std::int32_t>(i));
    } catch (const std::exception& e) {
      qm::log::error(kBackgroundLogTarget, "Failed to re-link attachment {}: {}", id, e.what());
      continue;
    }
    if (app)
      app->emit("attachment-update",
                nlohmann::json{{"message_id", user_message_id}, {"conversation_id", conversation_id}, {"attachment_id", id}}
                    .dump());
  }
}

EventSink events_once_stored(rt::OneShot<bool> stored, std::shared_ptr<AppHandle> app, rt::CancellationToken token) {
  enum : int { kUnknown, kStored, kNotStored };
  auto verdict = std::make_shared<std::atomic<int>>(kUnknown);
  return [stored = std::move(stored), app = std::move(app), token = std::move(token), verdict](
             std::string_view event, std::string payload) {
    int v = verdict->load(std::memory_order_acquire);
    if (v == kUnknown) {
      const auto settled = stored.wait(token);
      v = settled && *settled ? kStored : kNotStored;
      verdict->store(v, std::memory_order_release);
    }
    if (v == kStored && app) app->emit(event, std::move(payload));
  };
}

std::string append_fetched_content(const std::string& content, const std::vector<FetchedUrl>& fetched,
                                   const std::optional<std::string>& search_context) {
  std::string text = content;
  for (const auto& f : fetched) {
    if (f.error) text += "\n\n---\n**Note:** Could not fetch content from " + f.url + ": " + *f.error;
    else text += "\n\n---\n**Content from " + f.url + ":**\n\n" + std::string(llm::trim_unicode_space(f.content));
  }
  if (search_context) text += "\n\n---\n" + *search_context;
  return text;
}

namespace {

// The stored sampling values as request settings: a negative token limit counts as unset.
qm::providers::SamplingSettings request_sampling(const db::ModelParameterOverrides& v,
                                                 std::optional<nlohmann::ordered_json> additional) {
  return {v.temperature, token_limit(v.max_tokens), v.top_p, v.frequency_penalty, v.presence_penalty,
          std::move(additional)};
}

}  // namespace

qm::providers::SamplingSettings preset_sampling(const catalog::ModelParameterPreset& p) {
  return request_sampling(p.sampling, p.additional_params);
}

qm::providers::SamplingSettings resolve_sampling_params(const state::AppState& st,
                                                       const std::optional<db::ConversationSettings>& settings,
                                                       bool use_provider_defaults,
                                                       const std::optional<db::ModelParameterOverrides>& overrides,
                                                       const std::optional<catalog::Assistant>& assistant) {
  if (use_provider_defaults) {
    qm::log::info(kBackgroundLogTarget, "📋 [background_task] Using provider defaults (no parameters sent)");
    return {};
  }
  if (overrides) {
    const qm::providers::SamplingSettings g = request_sampling(*overrides, std::nullopt);
    qm::log::info(kBackgroundLogTarget, "📋 [background_task] Applied custom parameter overrides: temp={}, max_tokens={}, top_p={}",
                  debug_opt(overrides->temperature), debug_opt(overrides->max_tokens), debug_opt(overrides->top_p));
    return g;
  }
  // The conversation's preset counts only while it uses neither the provider's defaults nor
  // parameters of its own.
  if (settings && !settings->use_provider_defaults && !settings->use_custom_parameters && settings->selected_preset_id) {
    try {
      if (auto preset = catalog::load_preset(*st.db.main->acquire(), *settings->selected_preset_id)) {
        qm::log::info(kBackgroundLogTarget, "📋 [background_task] Using conversation preset '{}': temp={}, max_tokens={}", preset->name,
                      debug_opt(preset->sampling.temperature), debug_opt(preset->sampling.max_tokens));
        return preset_sampling(*preset);
      }
    } catch (const std::exception& e) {
      qm::log::warn(kBackgroundLogTarget, "⚠️  [background_task] Failed to load conversation preset: {}", e.what());
    }
  }
  if (assistant && assistant->preset) {
    qm::log::info(kBackgroundLogTarget, "📋 [background_task] Using assistant preset: temp={}, max_tokens={}",
                  debug_opt(assistant->preset->sampling.temperature), debug_opt(assistant->preset->sampling.max_tokens));
    return preset_sampling(*assistant->preset);
  }
  return {};
}

namespace {

// What the turn reads before its user message is stored (nothing the send writes but the pinned
// permission mode, which the turn pins alike): its facts, once for the whole turn, and the
// sampling parameters.
struct EarlyInputs {
  qm::chat::TurnFacts facts;
  TurnToolUse tool_use;
  qm::providers::SamplingSettings params;
};

EarlyInputs read_early_inputs(ChatRequest& r, const std::shared_ptr<qm::chat::TurnClosing>& closing) {
  // The page holds keys only masked: what it sends back stands for the provider's stored key.
  r.args.model.api_key = catalog::resolve_provider_key(
      *r.state.db.main->acquire(),
      {r.args.model.provider_type, r.args.model.base_url, r.args.model_db_id, r.args.assistant_db_id},
      r.args.model.api_key);
  if (r.args.model.api_key) closing->add_secret(*r.args.model.api_key);
  EarlyInputs early;
  early.facts = read_turn_facts(r.state, r.args.conversation_id, r.args.assistant_db_id, r.args.model,
                                r.disable_tools());
  early.tool_use = turn_tool_use(early.facts.tools);
  auto assistant = load_turn_assistant(r.state, r.args.assistant_db_id);
  early.params = resolve_sampling_params(r.state, early.facts.settings, r.use_provider_defaults(),
                                         r.args.parameter_overrides, assistant);
  return early;
}

// The model's input, which needs the stored user message: reused attachments linked to it, its
// attachments, the search step, the fetched pages, and the message list with its system prompt.
void complete_turn_input(ChatRequest& r, const TurnToolUse& tool_use, const std::optional<rt::CancellationToken>& job,
                         qm::chat::TurnRequest& turn) {
  relink_reused_attachments(r.state, r.app, r.args.conversation_id, r.user_message_id, r.reuse_attachment_ids());

  BuildInput in;
  in.conversation_id = r.args.conversation_id;
  in.user_message_id = r.user_message_id;
  in.system_prompt = r.args.system_prompt;
  in.user_prompt = r.args.user_prompt;
  in.include_history = r.args.include_history;
  in.first_message = r.user_message_is_root && r.user_message_is_root->load();
  in.context_message_count = r.args.context_message_count;
  TurnAttachments attachments = prepare_turn_attachments(r);
  in.images = std::move(attachments.images);
  in.files = std::move(attachments.files);
  in.file_storage_paths = std::move(attachments.file_storage_paths);
  in.read_tool_available = tool_use.read_tool_available;

  // The search step; without a web tool for the model its hits are fetched below for it.
  const search_step::SearchOutcome search = search_step::run_turn_search(r, tool_use.model_can_fetch, job);

  // The pages the user named and the search hits, fetched (or reused) and stored for the
  // message; a regenerated turn also reads back what its message already had. A stop ends a
  // running fetch.
  std::vector<FetchedUrl> fetched;
  {
    rt::CancellationToken cancel = job ? job->child() : rt::CancellationToken();
    const std::stop_token stop = r.generation ? r.generation->token().get_token() : std::stop_token();
    std::stop_callback link(stop, [cancel] { cancel.cancel(); });
    std::vector<std::string> urls = r.args.urls_to_fetch.value_or(std::vector<std::string>{});
    urls.insert(urls.end(), search.hit_urls.begin(), search.hit_urls.end());
    const std::optional<std::string> search_source =
        search.hit_urls.empty() ? std::nullopt : search.search_result_id;
    fetched = process_message_urls(r.state, r.app, r.args.reuse_fetch_result_ids.value_or(std::vector<std::string>{}),
                                   urls, search_source, r.user_message_id, r.args.conversation_id, cancel)
                  .first;
    if (r.is_regenerate)
      for (auto& f : reload_message_fetches(r.state, r.user_message_id)) fetched.push_back(std::move(f));
  }
  in.message_text = append_fetched_content(r.args.content, fetched, search.context);
  in.bash_copy_target = bash_copy_target_for(r.args.conversation_id, tool_use.uses_bash);
  std::vector<LlmMessage> messages;
  {
    auto conn = r.state.db.main->acquire();
    messages = build_chat_messages(*conn, in);
  }
  turn.system_prompt.reset();
  if (!messages.empty() && messages.front().role == "system") turn.system_prompt = messages.front().content;
  turn.turn_messages = std::move(messages);
  turn.image_files = std::move(attachments.image_refs);
}

// Prepares the model's input and hands the turn over; any failure on the way throws, and the
// caller closes the turn with it. A send that is still storing its user message gets the turn
// set up meanwhile: the input that needs the message is completed once the message is stored,
// before the turn starts anything the user would see.
void prepare_and_run_turn(ChatRequest& r, const std::shared_ptr<qm::chat::TurnClosing>& closing,
                          const std::optional<rt::CancellationToken>& job) {
  EarlyInputs early = read_early_inputs(r, closing);

  qm::chat::TurnRequest turn;
  turn.sampling = std::move(early.params);
  turn.conversation_id = r.args.conversation_id;
  turn.user_message_text = r.args.content;
  turn.user_message_id = r.user_message_id;
  turn.model_participant_id = r.args.model_db_id;
  turn.assistant_id = r.args.assistant_db_id;
  turn.tools_disabled = r.disable_tools();
  const bool stored_later = r.user_message_stored.has_value();
  if (!stored_later) complete_turn_input(r, early.tool_use, job, turn);
  turn.model = r.args.model;

  qm::log::info(kBackgroundLogTarget, "📤 [background_task] Sending chat request to LLM (model: {})", r.args.model.model_id);
  qm::log::info(kBackgroundLogTarget, "🤖 [background_task] Using agent-based streaming");

  qm::chat::TurnContext ctx;
  ctx.state = r.state;
  ctx.app = r.app;
  ctx.generation = r.generation;
  if (auto dir = services::get_attachments_dir()) ctx.attachments_dir = dir->string();
  ctx.job = job;
  ctx.closing = closing;
  if (!stored_later) {
    qm::chat::run_chat_turn(std::move(turn), std::move(early.facts), std::move(ctx));
    return;
  }
  const rt::CancellationToken exit = job ? *job : rt::CancellationToken();
  ctx.events = events_once_stored(*r.user_message_stored, r.app, exit);
  qm::chat::ChatTurn chat_turn(std::move(turn), std::move(early.facts), std::move(ctx));
  if (!chat_turn.set_up()) return;
  // A stop does not end this wait: the send settles the slot within its own commit, and a
  // stopped turn then ends as any stopped turn does. Exit does. A send whose message was not
  // stored ends the turn here, and its closing shows nothing.
  const auto stored = r.user_message_stored->wait(exit);
  if (!stored || !*stored) return;
  try {
    complete_turn_input(r, early.tool_use, job, chat_turn.request());
  } catch (const std::exception& e) {
    qm::log::error(kBackgroundLogTarget, "❌ [background_task] Chat request failed: {}", e.what());
    closing->fail(e.what());
    return;
  }
  chat_turn.run();
}

}  // namespace

void process_chat_request(ChatRequest r, std::optional<rt::CancellationToken> job) {
  qm::log::info(kBackgroundLogTarget, "🎯 [background_task] Started processing LLM request");
  // The turn's one closing event, also for a failure before its stream (a pool that times out
  // or is closed, a message build or an attachment that fails): it frees the conversation and
  // then goes out.
  auto app = r.app;
  // A send's closing event waits for its stored message like every other event of the turn; a
  // send whose message was not stored shows none.
  EventSink closing_sink = [app](std::string_view event, std::string payload) {
    if (app) app->emit(event, std::move(payload));
  };
  if (r.user_message_stored)
    closing_sink = events_once_stored(*r.user_message_stored, app, job ? *job : rt::CancellationToken());
  auto closing = std::make_shared<qm::chat::TurnClosing>(std::move(closing_sink), r.args.conversation_id, r.generation);
  if (r.args.model.api_key) closing->add_secret(*r.args.model.api_key);
  try {
    prepare_and_run_turn(r, closing, job);
  } catch (const std::exception& e) {
    qm::log::error(kBackgroundLogTarget, "❌ [background_task] Chat request failed: {}", e.what());
    closing->fail(e.what());
  } catch (...) {
    qm::log::error(kBackgroundLogTarget, "❌ [background_task] Chat request failed");
  }
  closing->close();
}

namespace {
constexpr std::string_view kTurnNotStartedAtExit = "The application is exiting; the reply was not started";
}  // namespace

void spawn_chat_request(ChatRequest request) {
  qm::log::info(kBackgroundLogTarget, "🔄 [send_message] Spawning background task...");
  auto owned = std::make_shared<ChatRequest>(std::move(request));
  // An exiting application starts no turn: it still ends with its one closing event.
  auto refuse = [owned] {
    auto app = owned->app;
    TurnClosing closing(
        [app](std::string_view event, std::string payload) {
          if (app) app->emit(event, std::move(payload));
        },
        owned->args.conversation_id, owned->generation);
    closing.fail(std::string(kTurnNotStartedAtExit));
  };
  // Turns run on workers that are kept between turns, so a turn pays no thread start; the
  // executor has no bound, so a turn never waits for another to end.
  rt::Executor& turns = rt::turn_executor();
  const bool posted = turns.post([owned, refuse, job = turns.token().child()] {
    if (job.is_cancelled()) return refuse();
    // Whatever ends the task (a return, an exception), the conversation leaves the registry
    // when the turn's closing or the last owner of its entry lets it go, so a failed turn
    // never blocks the next one.
    try {
      process_chat_request(std::move(*owned), job);
    } catch (const std::exception& e) {
      qm::log::error(kBackgroundLogTarget, "❌ [background_task] Chat request failed: {}", e.what());
    } catch (...) {
      qm::log::error(kBackgroundLogTarget, "❌ [background_task] Chat request failed");
    }
  });
  if (!posted) refuse();
}

}  // namespace qm::chat
