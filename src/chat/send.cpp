#include "src/chat/send.h"

#include <atomic>

#include "platform/secrets/redact.h"
#include "platform/runtime/oneshot.h"
#include "src/chat/prepare/background.h"
#include "src/chat/prepare/participants.h"
#include "src/chat/turn/permission_setup.h"
#include "src/db/catalog/assistants.h"
#include "src/db/catalog/models.h"
#include "src/db/catalog/providers.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/log_sync.h"
#include "src/services/logger.h"

namespace qm::chat {
namespace {

void log_request(const SendMessageArgs& a) {
  // One record per argument, handed over together: one write per output for all of them.
  // The base URL's credentials are secrets by value from here on, in every text of the turn.
  if (a.model.base_url) net::remember_url_secrets(*a.model.base_url);
  if (!qm::log::enabled(qm::log::Level::Info, kChatTarget)) return;
  std::vector<std::string> lines;
  lines.reserve(19);
  auto line = [&](std::string s) { lines.push_back(std::move(s)); };
  line("🚀 [send_message] Command received!");
  line("   conversation_id: " + a.conversation_id);
  line("   content: " + a.content);
  line("   provider: " + a.model.provider_type);
  line("   model: " + a.model.model_id);
  line("   base_url: " + debug_opt(a.model.base_url ? std::optional(net::redact_url(*a.model.base_url)) : std::nullopt));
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
  qm::log::write_lines(qm::log::Level::Info, kChatTarget, lines);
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
  if (model->is_deleted) throw ChatRefusal("Model not found");
  auto provider = catalog::load_provider(conn, model->provider_id);
  if (!provider) throw ChatRefusal("Provider not found");
  if (!provider->is_enabled) throw ChatRefusal("Provider is disabled");
}

// Stores the user message: a sibling of `sibling_of` (same parent) when given, otherwise a
// child of the conversation's active leaf.
db::Message create_user_message(db::Connection& conn, const std::string& conversation_id,
                                const std::string& content, const std::optional<std::string>& sibling_of,
                                const std::string& message_id) {
  qm::log::info(kChatTarget, "📝 [send_message] Creating user message in database...");
  db::CreateMessageRequest req;
  req.conversation_id = conversation_id;
  req.sender_type = "user";
  req.content = content;
  if (sibling_of) {
    auto sibling = db::load_message(conn, *sibling_of);
    if (!sibling) throw ChatRefusal("Message not found: " + *sibling_of);
    if (sibling->conversation_id != conversation_id)
      throw ChatRefusal("Message " + *sibling_of + " does not belong to conversation " + conversation_id);
    req.parent_id = sibling->parent_id.value_or("");  // a root's sibling is another root
  }
  try {
    auto msg = db::insert_message_with_id(conn, message_id, std::move(req));
    qm::log::info(kChatTarget, "✅ [send_message] User message created with id: {}", msg.id);
    return msg;
  } catch (const std::exception& e) {
    qm::log::info(kChatTarget, "❌ [send_message] Failed to create message: {}", e.what());
    throw ChatRefusal(e.what());
  }
}

std::shared_ptr<state::GenerationEntry> register_or_refuse(const state::AppState& st,
                                                          const std::string& conversation_id) {
  auto entry = state::GenerationEntry::register_turn(st.active_generations, conversation_id);
  if (!entry) throw ChatRefusal(entry.error());
  return std::make_shared<state::GenerationEntry>(std::move(*entry));
}

// The send's side of a turn that starts before its user message is stored. The turn learns
// the commit's outcome from it exactly once: stored (and whether the message is a root), or
// not stored, which is also what the turn reads when the send ends without saying (a refusal,
// an allocation): a turn told "not stored" ends without a trace.
class StoredMessageSignal {
 public:
  explicit StoredMessageSignal(ChatRequest& r) {
    r.user_message_stored = slot_;
    r.user_message_is_root = is_root_;
  }
  ~StoredMessageSignal() { slot_.close(); }
  StoredMessageSignal(const StoredMessageSignal&) = delete;
  StoredMessageSignal& operator=(const StoredMessageSignal&) = delete;

  void stored(const db::Message& m) {
    is_root_->store(!m.parent_id);
    slot_.set(true);
  }
  void not_stored() { slot_.set(false); }

 private:
  rt::OneShot<bool> slot_;
  std::shared_ptr<std::atomic<bool>> is_root_ = std::make_shared<std::atomic<bool>>(false);
};

// The stored user turn that `named_id` names: that message itself when the user wrote it,
// otherwise the user message it answers.
db::Message turn_to_answer_again(db::Connection& conn, const std::string& conversation_id,
                                 const std::string& named_id) {
  auto named = db::load_message(conn, named_id);
  if (!named) throw ChatRefusal("Message not found: " + named_id);
  if (named->conversation_id != conversation_id)
    throw ChatRefusal("Message " + named_id + " does not belong to conversation " + conversation_id);
  if (named->sender_type == "user") return std::move(*named);
  if (!named->parent_id) throw ChatRefusal("Message has no parent turn to regenerate from");
  auto parent = db::load_message(conn, *named->parent_id);
  if (!parent) throw ChatRefusal("Parent message not found");
  return std::move(*parent);
}

}  // namespace

db::Message send_message(state::AppState& st, std::shared_ptr<AppHandle> app, SendMessageArgs args) {
  // Checked and registered under one lock; every refusal below drops the entry again.
  auto generation = register_or_refuse(st, args.conversation_id);
  if (auto refusal = check_attachment_size(attachment_bytes(args.images, args.files))) throw ChatRefusal(*refusal);
  std::string message_id;
  try {
    message_id = db::normalize_message_id(args.message_id);
  } catch (const std::exception& e) {
    throw ChatRefusal(e.what());
  }
  auto conn = st.db.main->acquire();
  ensure_usable_model(*conn, args.model_db_id, args.assistant_db_id);
  log_request(args);

  // The turn starts now and sets itself up while the message is stored: it reads nothing this
  // send writes, and shows nothing, before the signal says the commit is done.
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
  StoredMessageSignal signal(r);
  spawn_chat_request(std::move(r));

  db::Message stored;
  std::string log_to_sync;
  try {
    // The message, the participants it brings and the conversation's pinned permission mode are
    // one commit. It does not wait for the disk: the log is flushed below, beside the turn, and
    // the send answers once the message is lasting. A process that ends in between loses
    // nothing (the committed log is the system's); only a power loss could, and then the
    // turn's reply, stored later in the same log, goes with it.
    db::LogSyncDeferred deferred(*conn);
    db::Transaction tx(*conn);
    stored = create_user_message(*conn, conversation_id, content, sibling_of, message_id);
    ensure_participants(*conn, conversation_id, model_db_id, assistant_db_id);
    pin_conversation_permission_mode(*conn, conversation_id);
    tx.commit();
    log_to_sync = deferred.log_path();
    signal.stored(stored);  // the turn goes on while the connection's settings are put back
  } catch (...) {
    // A failed send leaves the conversation free before it answers, as if no turn had started.
    st.active_generations->cancel(conversation_id);
    generation->release();
    signal.not_stored();
    throw;
  }
  conn = {};
  if (auto synced = db::sync_write_ahead_log(log_to_sync); !synced) {
    // The turn may have shown its first words already: it is stopped, and ends (and frees the
    // conversation) as a stopped turn does.
    qm::log::error(kChatTarget, "❌ [send_message] The user message could not be flushed to disk: {}", synced.error());
    st.active_generations->cancel(conversation_id);
    throw ChatRefusal("The message could not be saved to disk: " + synced.error());
  }
  return stored;
}

void regenerate_message(state::AppState& st, std::shared_ptr<AppHandle> app, RegenerateArgs args) {
  auto generation = register_or_refuse(st, args.conversation_id);
  auto conn = st.db.main->acquire();
  db::Message turn = turn_to_answer_again(*conn, args.conversation_id, args.message_id.value_or(""));
  ensure_usable_model(*conn, args.model_db_id, args.assistant_db_id);
  {
    // The branch it answers and the participants it brings are one commit, as a send's are: a
    // failure in between leaves the conversation as it was.
    db::Transaction tx(*conn);
    db::update_active_message(*conn, args.conversation_id, turn.id);
    ensure_participants(*conn, args.conversation_id, args.model_db_id, args.assistant_db_id);
    tx.commit();
  }
  conn = {};

  ChatRequest r;
  r.state = st;
  r.app = std::move(app);
  r.args = std::move(args);
  r.args.content = std::move(turn.content);
  r.user_message_id = std::move(turn.id);
  r.generation = std::move(generation);
  r.is_regenerate = true;
  spawn_chat_request(std::move(r));
}

}  // namespace qm::chat
