/*
 * Answers a chat search with message hits and conversation titles, or with a bare count of
 * matches. The command reads the arguments, runs the search and sends the result as ready JSON
 * text. Should a text in the result not be UTF-8, it returns the JSON tree instead. The two
 * writers, to_json and to_json_text, must therefore keep the same keys in the same order, and a
 * field added to one belongs in the other.
 */
#include "src/commands/search/search.h"

#include <chrono>
#include <initializer_list>

#include "platform/json/write.h"
#include "platform/text/ascii.h"
#include "src/commands/conversations/common.h"
#include "src/commands/search/clean_snippet.h"
#include "src/db/conversations/fts.h"
#include "src/db/conversations/lookups.h"

namespace qm::commands {
namespace {

constexpr std::int64_t kConversationLimit = 5;

// One member of an answer object: a text, or null where `text` is null.
struct Member {
  // Written between quotes without escaping, so a key must be plain text that needs none.
  std::string_view key;
  const std::string* text;
};

// The pointer leads into the caller's optional, which must stay alive and unchanged until the
// member is written.
const std::string* text_or_null(const std::optional<std::string>& v) { return v ? &*v : nullptr; }

// `{"key":"text",...}`; false when a text is not UTF-8.
bool append_object(std::string& out, std::initializer_list<Member> members) {
  // The opening brace doubles as the first separator, so the list needs at least one member: an
  // empty one would give "}" alone. On failure `out` keeps what was written so far, and the caller
  // has to discard it.
  char separator = '{';
  for (const Member& m : members) {
    out += separator;
    separator = ',';
    out += '"';
    out += m.key;
    out += "\":";
    if (!m.text) out += "null";
    else if (!json::append_string(out, *m.text)) return false;
  }
  out += '}';
  return true;
}

// `[object,...]`, each item written by `write`; false when one of them fails.
template <typename T, typename Write>
bool append_array(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    if (!write(items[i])) return false;
  }
  out += ']';
  return true;
}

}  // namespace

nlohmann::ordered_json MessageSearchHit::to_json() const {
  nlohmann::ordered_json j;
  j["message_id"] = message_id;
  j["conversation_id"] = conversation_id;
  j["conversation_title"] = conversation_title ? nlohmann::ordered_json(*conversation_title) : nullptr;
  j["sender_type"] = sender_type;
  j["content_snippet"] = content_snippet;
  j["created_at"] = created_at;
  return j;
}

nlohmann::ordered_json ChatSearchResults::to_json() const {
  nlohmann::ordered_json j;
  j["messages"] = to_json_array(messages);
  j["conversations"] = to_json_array(conversations);
  j["total_message_count"] = total_message_count;
  j["search_time_ms"] = search_time_ms;
  if (match_count) {
    j["match_count"] = match_count->count;
    j["match_count_bounded"] = match_count->bounded;
  }
  return j;
}

ChatSearchResults search_chat_history(state::AppState& st, const std::string& query, std::optional<std::int64_t> limit,
                                      std::optional<std::int64_t> offset, std::optional<std::int64_t> count_limit) {
  const auto started = std::chrono::steady_clock::now();
  ChatSearchResults out;
  // Moves `out` into the return value, so it can run once and must come last. The count is taken
  // from the hits in this answer, after limit and offset, and is not the number of matches in the
  // database.
  auto finish = [&] {
    out.total_message_count = static_cast<std::int64_t>(out.messages.size());
    out.search_time_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return std::move(out);
  };
  // A count bound, even 0, takes this path and leaves limit and offset unused.
  if (count_limit) {
    out.match_count = db::count_messages(*synced(st), query, *count_limit);
    return finish();
  }
  const std::vector<std::string> terms = db::fts_query_terms(query);
  auto conn = synced(st);
  // A query without terms skips the message search but can still find titles, as the title search
  // below uses the trimmed text itself.
  if (!terms.empty()) {
    for (auto& hit : db::search_messages(*conn, query, limit.value_or(20), offset.value_or(0))) {
      // The values follow the field order of MessageSearchHit. The excerpt gets at most 6 lines of
      // 120 bytes, with the neighbours of matching lines.
      out.messages.push_back({std::move(hit.message_id), hit.conversation_id.value_or(""),
                              std::move(hit.conversation_title), std::move(hit.sender_type),
                              clean_snippet(hit.content, terms, 6, true, 120), std::move(hit.created_at)});
    }
  }
  if (std::string text(text::trim_ascii(query)); !text.empty())
    out.conversations = db::search_conversation_titles(*conn, text, kConversationLimit);
  return finish();
}

std::optional<std::string> ChatSearchResults::to_json_text() const {
  std::string out;
  // An estimate that saves reallocations while writing. Escapes can make the text longer than
  // this, and the string then simply grows.
  std::size_t size = 128;
  for (const auto& m : messages)
    size += 160 + m.message_id.size() + m.conversation_id.size() + m.content_snippet.size() +
            (m.conversation_title ? m.conversation_title->size() : 0);
  for (const auto& c : conversations)
    size += 96 + c.id.size() + c.title.size() + (c.last_message ? c.last_message->size() : 0);
  out.reserve(size);
  auto message = [&](const MessageSearchHit& m) {
    return append_object(out, {{"message_id", &m.message_id},
                               {"conversation_id", &m.conversation_id},
                               {"conversation_title", text_or_null(m.conversation_title)},
                               {"sender_type", &m.sender_type},
                               {"content_snippet", &m.content_snippet},
                               {"created_at", &m.created_at}});
  };
  auto conversation = [&](const db::ConversationSearchHit& c) {
    return append_object(out, {{"id", &c.id},
                               {"title", &c.title},
                               {"updated_at", &c.updated_at},
                               {"last_message", text_or_null(c.last_message)}});
  };
  out += "{\"messages\":";
  // Leaving here drops the half-written text, so a caller gets the whole answer or nothing.
  if (!append_array(out, messages, message)) return std::nullopt;
  out += ",\"conversations\":";
  if (!append_array(out, conversations, conversation)) return std::nullopt;
  out += ",\"total_message_count\":";
  json::append_integer(out, total_message_count);
  out += ",\"search_time_ms\":";
  out += nlohmann::ordered_json(search_time_ms).dump();  // a number written as the tree writes it
  if (match_count) {
    out += ",\"match_count\":";
    json::append_integer(out, match_count->count);
    out += ",\"match_count_bounded\":";
    out += match_count->bounded ? "true" : "false";
  }
  out += '}';
  return out;
}

namespace ipc {

nlohmann::ordered_json search_chat_history(commands::Call& call) {
  auto query = call.arg<std::string>("query");
  auto limit = call.opt_arg<std::int64_t>("limit");
  auto offset = call.opt_arg<std::int64_t>("offset");
  auto count_limit = call.opt_arg<std::int64_t>("countLimit");
  // The qualifier is needed: inside `ipc` the plain name finds this command, not the search.
  auto results = commands::search_chat_history(app_state(call), query, limit, offset, count_limit);
  if (auto text = results.to_json_text()) {
    // The answer is already handed over as text here, so the null returned next is not the result.
    call.answer_with_text(std::move(*text));
    return nullptr;
  }
  return results.to_json();
}

}  // namespace ipc
}  // namespace qm::commands
