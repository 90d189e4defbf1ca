#include "src/commands/chat/chat.h"

#include <nlohmann/json.hpp>

#include "platform/runtime/oneshot.h"
#include "platform/runtime/pool.h"
#include "src/chat/prepare/background.h"
#include "src/chat/turn/closing.h"
#include "src/chat/turn/permission_setup.h"
#include "src/chat/prepare/participants.h"
#include "src/services/logger.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/log_sync.h"

namespace qm::commands::chat {

using namespace qm::chat;
namespace {

constexpr std::string_view kChatLogTarget = kChatTarget;
// The closing error of a turn sent while the application exits, whose task never started.

db::PooledConnection synced(const state::AppState& st) { return st.db.main->acquire(); }

void log_request(const SendMessageArgs& a) {
  // One record per argument, handed over together: one write per output for all of them.
  if (!qm::log::enabled(qm::log::Level::Info, kChatLogTarget)) return;
  std::vector<std::string> lines;
  lines.reserve(19);
  auto line = [&](std::string s) { lines.push_back(std::move(s)); };
  line("🚀 [send_message] Command received!");
  line("   conversation_id: " + a.conversation_id);
  line("   content: " + a.content);
  line("   provider: " + a.model.provider_type);
  line("   model: " + a.model.model_id);
  line("   base_url: " + debug_opt(a.model.base_url));
  line(std::string("   has_system_prompt: ") + (a.system_prompt ? "true" : "false"));
  line(std::string("   has_user_prompt: ") + (a.user_prompt ? "true" : "false"));
  line("   model_db_id: " + debug_opt(a.model_db_id));
  line("   assistant_db_id: " + debug_opt(a.assistant_db_id));
  line("   urls_to_fetch: " + debug_opt(a.urls_to_fetch));
  line("   images count: " + debug_count(a.images ? std::optional(a.images->size()) : std::nullopt));
  line("   files count: " + debug_count(a.files ? std::optional(a.files->size()) : std::nullopt));
  line("   search_enabled: " + debug_opt(a.search_enabled));
  line("   parameter_overrides: " + debug_opt(a.parameter_overrides));
  line("   context_message_count: " + debug_opt(a.context_message_count));
  line("   use_provider_defaults: " + debug_opt(a.use_provider_defaults));
  line("   reuse_fetch_result_ids: " +
       debug_count(a.reuse_fetch_result_ids ? std::optional(a.reuse_fetch_result_ids->size()) : std::nullopt));
  qm::log::write_lines(qm::log::Level::Info, kChatLogTarget, lines);
}

// A turn must not run on a model that was deleted or whose provider is gone or switched off.
// An id that names no row at all is left to the participants step, which reports it.
void ensure_usable_model(db::Connection& conn, const std::optional<std::string>& model_db_id,
                         const std::optional<std::string>& assistant_db_id) {
  std::optional<std::string> model_id = model_db_id;
  if (assistant_db_id) {
    if (auto a = catalog::load_assistant(conn, *assistant_db_id)) model_id = a->model_id;
  }
  if (!model_id) return;
  auto model = catalog::load_model(conn, *model_id);
  if (!model) return;
  if (model->is_deleted) throw commands::CommandError("Model not found");
  auto provider = catalog::load_provider(conn, model->provider_id);
  if (!provider) throw commands::CommandError("Provider not found");
  if (!provider->is_enabled) throw commands::CommandError("Provider is disabled");
}

// Stores the user message: a sibling of `sibling_of` (same parent) when given, otherwise a
// child of the conversation's active leaf.
db::Message create_user_message(db::Connection& conn, const std::string& conversation_id,
                                const std::string& content, const std::optional<std::string>& sibling_of,
                                const std::string& message_id) {
  qm::log::info(kChatLogTarget, "📝 [send_message] Creating user message in database...");
  db::CreateMessageRequest req;
  req.conversation_id = conversation_id;
  req.sender_type = "user";
  req.content = content;
  if (sibling_of) {
    auto sibling = db::load_message(conn, *sibling_of);
    if (!sibling) throw commands::CommandError("Message not found: " + *sibling_of);
    if (sibling->conversation_id != conversation_id)
      throw commands::CommandError("Message " + *sibling_of + " does not belong to conversation " + conversation_id);
    req.parent_id = sibling->parent_id.value_or("");  // a root's sibling is another root
  }
  try {
    auto msg = db::insert_message_with_id(conn, message_id, req);
    qm::log::info(kChatLogTarget, "✅ [send_message] User message created with id: {}", msg.id);
    return msg;
  } catch (const std::exception& e) {
    qm::log::info(kChatLogTarget, "❌ [send_message] Failed to create message: {}", e.what());
    throw commands::CommandError(e.what());
  }
}

std::shared_ptr<state::GenerationEntry> register_or_refuse(const state::AppState& st,
                                                          const std::string& conversation_id) {
  auto entry = state::GenerationEntry::register_turn(st.active_generations, conversation_id);
  if (!entry) throw commands::CommandError(entry.error());
  return std::make_shared<state::GenerationEntry>(std::move(*entry));
}

// The turn outlives its command, so it shares the handle the call came through.
std::shared_ptr<AppHandle> lasting_handle(commands::Call& call) {
  if (auto h = call.app().weak_from_this().lock()) return h;
  if (auto h = state::global_app_handle()) return h;
  throw commands::CommandError("The application handle is not shared; a turn cannot outlive its command");
}

}  // namespace

// ---- argument reading -------------------------------------------------------------------

namespace {

// The five arguments that name the turn's model, in the order both commands read them.
qm::providers::ModelChoice read_model_choice(commands::Call& c) {
  qm::providers::ModelChoice m;
  m.provider_type = c.arg<std::string>("provider");
  m.model_id = c.arg<std::string>("model");
  m.api_key = c.opt_arg<std::string>("apiKey");
  m.base_url = c.opt_arg<std::string>("baseUrl");
  m.api_style = c.opt_arg<std::string>("apiStyle");
  return m;
}

}  // namespace

SendMessageArgs read_send_message_args(commands::Call& c) {
  SendMessageArgs a;
  a.conversation_id = c.arg<std::string>("conversationId");
  a.content = c.arg<std::string>("content");
  a.model = read_model_choice(c);
  a.include_history = c.opt_arg<bool>("includeHistory");
  a.system_prompt = c.opt_arg<std::string>("systemPrompt");
  a.user_prompt = c.opt_arg<std::string>("userPrompt");
  a.model_db_id = c.opt_arg<std::string>("modelDbId");
  a.assistant_db_id = c.opt_arg<std::string>("assistantDbId");
  a.urls_to_fetch = c.opt_arg<std::vector<std::string>>("urlsToFetch");
  a.images = c.opt_arg<std::vector<ImageAttachmentInput>>("images");
  a.files = c.opt_arg<std::vector<FileAttachmentInput>>("files");
  a.search_enabled = c.opt_arg<bool>("searchEnabled");
  a.parameter_overrides = c.opt_arg<db::ParameterOverrides>("parameterOverrides");
  a.context_message_count = c.opt_arg<std::int64_t>("contextMessageCount");
  a.use_provider_defaults = c.opt_arg<bool>("useProviderDefaults");
  a.disable_tools = c.opt_arg<bool>("disableTools");
  a.reuse_fetch_result_ids = c.opt_arg<std::vector<std::string>>("reuseFetchResultIds");
  a.sibling_of_message_id = c.opt_arg<std::string>("siblingOfMessageId");
  a.reuse_attachment_ids = c.opt_arg<std::vector<std::string>>("reuseAttachmentIds");
  a.message_id = c.opt_arg<std::string>("messageId");
  return a;
}

RegenerateArgs read_regenerate_args(commands::Call& c) {
  RegenerateArgs a;
  a.conversation_id = c.arg<std::string>("conversationId");
  a.message_id = c.arg<std::string>("messageId");
  a.model = read_model_choice(c);
  a.system_prompt = c.opt_arg<std::string>("systemPrompt");
  a.user_prompt = c.opt_arg<std::string>("userPrompt");
  a.model_db_id = c.opt_arg<std::string>("modelDbId");
  a.assistant_db_id = c.opt_arg<std::string>("assistantDbId");
  a.parameter_overrides = c.opt_arg<db::ParameterOverrides>("parameterOverrides");
  a.context_message_count = c.opt_arg<std::int64_t>("contextMessageCount");
  a.use_provider_defaults = c.opt_arg<bool>("useProviderDefaults");
  a.disable_tools = c.opt_arg<bool>("disableTools");
  return a;
}

// ---- commands ---------------------------------------------------------------------------

db::Message send_message(state::AppState& st, std::shared_ptr<AppHandle> app, SendMessageArgs args) {
  // Checked and registered under one lock; every refusal below drops the entry again.
  auto generation = register_or_refuse(st, args.conversation_id);
  if (auto refusal = check_attachment_size(attachment_bytes(args.images, args.files)))
    throw commands::CommandError(*refusal);
  std::string message_id;
  try {
    message_id = db::normalize_message_id(args.message_id);
  } catch (const std::exception& e) {
    throw commands::CommandError(e.what());
  }
  auto conn = synced(st);
  ensure_usable_model(*conn, args.model_db_id, args.assistant_db_id);
  log_request(args);

  // The turn starts now and sets itself up while the message is stored: it reads nothing this
  // command writes, and shows nothing, before `stored` says the commit is done. A send whose
  // message is not stored ends the turn without a trace.
  // What the commit below still needs of the arguments, which the request takes over whole:
  const std::string conversation_id = args.conversation_id, content = args.content;
  const std::optional<std::string> sibling_of = args.sibling_of_message_id;
  const std::optional<std::string> model_db_id = args.model_db_id, assistant_db_id = args.assistant_db_id;
  ChatRequest r;
  r.state = st;
  r.app = std::move(app);
  r.args = std::move(args);
  r.user_message_id = message_id;
  r.generation = generation;
  r.is_regenerate = false;
  rt::OneShot<bool> stored_slot;
  r.user_message_stored = stored_slot;
  auto is_root = std::make_shared<std::atomic<bool>>(false);
  r.user_message_is_root = is_root;
  // Whatever ends this command early (a refusal, an allocation), the turn is not left waiting:
  // an unsettled slot is closed, which the turn reads as "not stored".
  struct Settle {
    rt::OneShot<bool>& stored;
    ~Settle() { stored.close(); }
  } settle{stored_slot};
  // A failed send leaves the conversation free before it answers, as if no turn had started.
  auto abandon_turn = [&] {
    st.active_generations->cancel(conversation_id);
    generation->release();
  };
  spawn_chat_request(std::move(r));

  db::Message stored;
  std::string log_to_sync;
  try {
    // The message, the participants it brings and the conversation's pinned permission mode are
    // one commit. It does not wait for the disk: the log is flushed below, beside the turn, and
    // the command answers once the message is lasting. A process that ends in between loses
    // nothing (the committed log is the system's); only a power loss could, and then the
    // turn's reply, stored later in the same log, goes with it.
    db::LogSyncDeferred deferred(*conn);
    db::Transaction tx(*conn);
    stored = create_user_message(*conn, conversation_id, content, sibling_of, message_id);
    ensure_participants(*conn, conversation_id, model_db_id, assistant_db_id);
    qm::chat::pin_conversation_permission_mode(*conn, conversation_id);
    tx.commit();
    log_to_sync = deferred.log_path();
    is_root->store(!stored.parent_id);
    stored_slot.set(true);  // the turn goes on while the connection's settings are put back
  } catch (...) {
    abandon_turn();
    stored_slot.set(false);
    throw;
  }
  conn = {};
  if (auto synced = db::sync_write_ahead_log(log_to_sync); !synced) {
    // The turn may have shown its first words already: it is stopped, and ends (and frees the
    // conversation) as a stopped turn does.
    qm::log::error(kChatLogTarget, "❌ [send_message] The user message could not be flushed to disk: {}", synced.error());
    st.active_generations->cancel(conversation_id);
    throw commands::CommandError("The message could not be saved to disk: " + synced.error());
  }
  return stored;
}

void regenerate_message(state::AppState& st, std::shared_ptr<AppHandle> app, RegenerateArgs args) {
  auto generation = register_or_refuse(st, args.conversation_id);
  auto conn = synced(st);
  const std::string named_id = args.message_id.value_or("");
  auto named = db::load_message(*conn, named_id);
  if (!named) throw commands::CommandError("Message not found: " + named_id);
  if (named->conversation_id != args.conversation_id)
    throw commands::CommandError("Message " + named_id + " does not belong to conversation " +
                               args.conversation_id);
  db::Message turn = *named;
  if (named->sender_type != "user") {
    if (!named->parent_id) throw commands::CommandError("Message has no parent turn to regenerate from");
    auto parent = db::load_message(*conn, *named->parent_id);
    if (!parent) throw commands::CommandError("Parent message not found");
    turn = *parent;
  }
  ensure_usable_model(*conn, args.model_db_id, args.assistant_db_id);
  db::update_active_message(*conn, args.conversation_id, turn.id);
  ensure_participants(*conn, args.conversation_id, args.model_db_id, args.assistant_db_id);
  conn = {};

  ChatRequest r;
  r.state = st;
  r.app = std::move(app);
  r.args = std::move(args);
  r.args.content = turn.content;
  r.user_message_id = turn.id;
  r.generation = std::move(generation);
  r.is_regenerate = true;
  spawn_chat_request(std::move(r));
}

bool stop_generation(state::AppState& st, AppHandle& app, const std::string& conversation_id) {
  qm::log::info(kChatLogTarget, "🛑 [stop_generation] Stopping generation for conversation: {}", conversation_id);
  if (!st.active_generations->cancel(conversation_id)) {
    qm::log::warn(kChatLogTarget, "⚠️ [stop_generation] No active task found for conversation");
    return false;
  }
  qm::log::info(kChatLogTarget, "✅ [stop_generation] Cancellation token triggered");
  if (st.bash_sessions) st.bash_sessions->abort_running_command(conversation_id);
  app.emit("generation-stopped", nlohmann::json{{"conversation_id", conversation_id}}.dump());
  return true;
}

namespace ipc {

nlohmann::ordered_json send_message(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  auto args = read_send_message_args(call);
  return chat::send_message(st, lasting_handle(call), std::move(args)).to_json();
}

nlohmann::ordered_json regenerate_message(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  auto args = read_regenerate_args(call);
  chat::regenerate_message(st, lasting_handle(call), std::move(args));
  return nullptr;
}

nlohmann::ordered_json stop_generation(commands::Call& call) {
  auto& st = call.state<state::AppState>("state");
  return chat::stop_generation(st, call.app(), call.arg<std::string>("conversationId"));
}

}  // namespace ipc
}  // namespace qm::commands::chat
