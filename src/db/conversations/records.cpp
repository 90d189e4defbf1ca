/*
 * Turns the conversation store's records into JSON objects whose keys come out in the order the
 * code adds them, since ordered_json keeps insertion order; moving a line in a to_json() therefore
 * changes the output. Plain records write their own members. ProcessStep, ContextEnrichment and
 * UserAttachment go through one helper that puts a type name ahead of the wrapped record's keys,
 * and MessageResources collects attachments, contexts and steps into one object. Message has a
 * builder of its own that can move its texts instead of copying them. Texts are not checked for
 * UTF-8 here: by default dump() throws on an invalid one later.
 */
#include "src/db/conversations/records.h"

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"

namespace qm::db {

using qm::json::or_null;

namespace {

// Yields one flat object, not a nested one: a ThinkingStep gives type, id, message_id, content and
// the rest at the same level. None of the records passed here has a type key of its own; one that
// did would overwrite the tag's value while keeping its first place.
template <class T>
OrderedJson tagged(const char* type, const T& record) {
  OrderedJson out = OrderedJson::object();
  out["type"] = type;
  // Held in a named variable because items() only refers to the object it walks; called on the
  // temporary that to_json() returns, it would leave the loop referring to a destroyed value.
  OrderedJson fields = record.to_json();
  for (auto& [k, v] : fields.items()) out[k] = v;
  return out;
}

}  // namespace

namespace {

// The JSON of a message, its texts moved out of it when it is an rvalue (a listing of a long
// branch is turned into JSON once and then dropped). Built with room for its eight keys.
template <class M>
OrderedJson message_json(M&& m) {
  // A const Message& argument deduces M as a reference, which gives false and copies;
  // std::move(*this) deduces plain Message, which gives true. Inside the function m is an lvalue
  // by name in both cases, so the choice has to be read from M.
  constexpr bool move = !std::is_lvalue_reference_v<M>;
  auto text = [](auto& s) -> OrderedJson {
    if constexpr (move) {
      return OrderedJson(std::move(s));
    } else {
      return OrderedJson(s);
    }
  };
  // An absent value becomes null, while a present but empty text stays an empty string.
  auto opt_text = [&](auto& s) -> OrderedJson { return s ? text(*s) : OrderedJson(nullptr); };
  OrderedJson j = OrderedJson::object();
  auto& o = j.get_ref<OrderedJson::object_t&>();
  // The room is taken before the first entry because the object is a vector of pairs with const
  // keys: growing it relocates the earlier entries, which can copy their texts, content included.
  // A ninth key needs a larger number here.
  o.reserve(8);
  // Appending straight to the underlying vector skips the search for an equal key that operator[]
  // makes, so a name may stand only once in this list. A text may also be taken from m only once,
  // as a moved-from string has no specified value.
  o.emplace_back("id", text(m.id));
  o.emplace_back("conversation_id", opt_text(m.conversation_id));
  o.emplace_back("parent_id", opt_text(m.parent_id));
  o.emplace_back("sender_type", text(m.sender_type));
  o.emplace_back("sender_id", opt_text(m.sender_id));
  o.emplace_back("content", text(m.content));
  o.emplace_back("tokens", or_null(m.tokens));
  o.emplace_back("created_at", text(m.created_at));
  return j;
}

}  // namespace

OrderedJson Message::to_json() const& { return message_json(*this); }
// The cast is needed because *this is an lvalue even in an rvalue-qualified method; without it the
// copying path would be taken.
OrderedJson Message::to_json() && { return message_json(std::move(*this)); }

OrderedJson SiblingGroup::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["parent_id"] = or_null(parent_id);
  // The ids keep their vector order, and an empty vector is written as an empty array, not as
  // null.
  j["message_ids"] = message_ids;
  return j;
}

OrderedJson Conversation::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["title"] = title;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  // The two optional keys are tested separately, so either may appear without the other; with
  // neither set the object has four keys.
  if (active_message_id) j["active_message_id"] = *active_message_id;
  if (last_message) j["last_message"] = *last_message;
  return j;
}

OrderedJson ConversationParticipant::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["conversation_id"] = conversation_id;
  j["participant_type"] = participant_type;
  j["participant_id"] = or_null(participant_id);
  j["display_name"] = or_null(display_name);
  j["role"] = role;
  j["status"] = status;
  j["joined_at"] = joined_at;
  j["left_at"] = or_null(left_at);
  j["last_read_at"] = or_null(last_read_at);
  j["metadata"] = or_null(metadata);
  return j;
}

OrderedJson ParticipantSummary::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["participant_type"] = participant_type;
  j["participant_id"] = or_null(participant_id);
  j["display_name"] = display_name;
  j["avatar_type"] = avatar_type;
  j["avatar_bg"] = or_null(avatar_bg);
  j["avatar_text"] = or_null(avatar_text);
  j["avatar_image_path"] = or_null(avatar_image_path);
  j["avatar_image_url"] = or_null(avatar_image_url);
  return j;
}

OrderedJson ConversationSearchHit::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["title"] = title;
  j["updated_at"] = updated_at;
  // Here the key is written even without a message, as null, unlike last_message in Conversation,
  // which is left out.
  j["last_message"] = or_null(last_message);
  return j;
}

OrderedJson ThinkingStep::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["message_id"] = message_id;
  j["content"] = content;
  j["source"] = source;
  j["display_order"] = display_order;
  j["created_at"] = created_at;
  return j;
}

OrderedJson SearchDecision::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["message_id"] = message_id;
  j["reasoning"] = reasoning;
  j["search_needed"] = search_needed;
  j["search_query"] = or_null(search_query);
  j["search_result_id"] = or_null(search_result_id);
  j["display_order"] = display_order;
  j["created_at"] = created_at;
  return j;
}

OrderedJson ToolCall::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["call_id"] = or_null(call_id);
  j["message_id"] = message_id;
  j["tool_name"] = tool_name;
  // Input and output are kept as text and go out as JSON strings, not as nested JSON: a stored
  // {"a":1} arrives as a string that the reader has to parse itself.
  j["tool_input"] = or_null(tool_input);
  j["tool_output"] = or_null(tool_output);
  j["status"] = status;
  j["error"] = or_null(error);
  j["duration_ms"] = or_null(duration_ms);
  j["display_order"] = display_order;
  j["created_at"] = created_at;
  j["completed_at"] = or_null(completed_at);
  return j;
}

OrderedJson CodeExecution::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["message_id"] = message_id;
  j["language"] = language;
  j["code"] = code;
  j["output"] = or_null(output);
  // An exit code of 0 is written as 0 and a missing one as null, so the reader can tell a zero
  // result from no result.
  j["exit_code"] = or_null(exit_code);
  j["status"] = status;
  j["error"] = or_null(error);
  j["duration_ms"] = or_null(duration_ms);
  j["display_order"] = display_order;
  j["created_at"] = created_at;
  j["completed_at"] = or_null(completed_at);
  return j;
}

OrderedJson ContentBlock::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["message_id"] = message_id;
  j["content"] = content;
  j["display_order"] = display_order;
  j["created_at"] = created_at;
  return j;
}

// The variant's index picks the name, so index 2, a ToolCall, gives tool_call. The table must have
// an entry for each alternative of the variant, since a larger index would read past its end.
const char* ProcessStep::type() const {
  static const char* const kTypes[] = {"thinking", "search_decision", "tool_call",
                                       "code_execution", "content_block"};
  return kTypes[step.index()];
}

OrderedJson ProcessStep::to_json() const {
  // The lambda is compiled once per alternative and gets the held record with its real type, while
  // type() looks at the same variant, so tag and fields cannot disagree.
  return std::visit([this](const auto& s) { return tagged(type(), s); }, step);
}

OrderedJson SearchResult::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["message_id"] = message_id;
  j["query"] = query;
  j["engine"] = engine;
  j["total_results"] = or_null(total_results);
  j["display_order"] = display_order;
  j["searched_at"] = searched_at;
  j["created_at"] = created_at;
  return j;
}

OrderedJson SearchResultItem::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["title"] = title;
  j["url"] = url;
  j["snippet"] = snippet;
  return j;
}

// Unlike SearchResult, this object has no message_id and no display_order; its link to an origin
// is source_type with a source_id that may be null.
OrderedJson FetchResult::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["source_type"] = source_type;
  j["source_id"] = or_null(source_id);
  j["url"] = url;
  j["title"] = or_null(title);
  j["description"] = or_null(description);
  j["storage_path"] = storage_path;
  j["content_type"] = content_type;
  j["original_mime"] = or_null(original_mime);
  j["status"] = status;
  j["error"] = or_null(error);
  j["keywords"] = or_null(keywords);
  j["headings"] = or_null(headings);
  j["original_size"] = or_null(original_size);
  j["processed_size"] = or_null(processed_size);
  j["favicon_url"] = or_null(favicon_url);
  j["content_hash"] = or_null(content_hash);
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  return j;
}

// Any index other than 0 counts as a fetch result, so a third alternative would silently get that
// name until this test is extended.
const char* ContextEnrichment::type() const {
  return context.index() == 0 ? "search_result" : "fetch_result";
}

OrderedJson ContextEnrichment::to_json() const {
  return std::visit([this](const auto& c) { return tagged(type(), c); }, context);
}

OrderedJson FileAttachment::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["file_name"] = file_name;
  j["file_size"] = file_size;
  j["mime_type"] = mime_type;
  j["storage_path"] = storage_path;
  j["content_hash"] = content_hash;
  j["created_at"] = created_at;
  return j;
}

// The tag is a constant because the struct holds a FileAttachment directly and no variant; the
// file's keys follow it at the same level.
OrderedJson UserAttachment::to_json() const { return tagged("file", file); }

OrderedJson MessageResources::to_json() const {
  OrderedJson j = OrderedJson::object();
  // Each array is created before its loop, so a message without entries still has the key, holding
  // an empty array. Entries are written in vector order; nothing is sorted by display_order here.
  j["attachments"] = OrderedJson::array();
  for (const auto& a : attachments) j["attachments"].push_back(a.to_json());
  j["contexts"] = OrderedJson::array();
  for (const auto& c : contexts) j["contexts"].push_back(c.to_json());
  j["steps"] = OrderedJson::array();
  for (const auto& s : steps) j["steps"].push_back(s.to_json());
  return j;
}

}  // namespace qm::db
