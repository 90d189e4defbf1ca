#include "src/db/conversations/lookups.h"

#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/strict.h"
#include "platform/time/rfc3339.h"
#include "src/db/conversations/contexts.h"
#include "src/db/conversations/conversation_settings.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/soft_delete.h"

namespace qm::db {
namespace {

// The message and every message below it, following parent links through deleted messages
// too. UNION drops repeats, so a damaged tree with a cycle still ends. Children are looked up
// within the conversation, which the (conversation_id, parent_id) index serves; parent links
// never cross conversations (a named parent must be of the same conversation).
constexpr const char* kSubtree =
    "SELECT id FROM (WITH RECURSIVE subtree(id) AS (SELECT ?2 UNION "
    "SELECT m.id FROM messages m JOIN subtree s ON m.parent_id = s.id "
    "WHERE m.conversation_id = ?3) SELECT id FROM subtree)";

std::vector<std::string> ids_of(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.get<std::string>(0));
  return out;
}

}  // namespace

std::vector<ParticipantSummary> load_participant_summaries(Connection& conn, const std::string& conversation_id,
                                                           const std::string& current_user_id) {
  return collect_participant_summaries(conn.query(
      "SELECT DISTINCT cp.participant_type AS participant_type, cp.participant_id AS participant_id,\n"
      "       COALESCE(cp.display_name, u.display_name, a.name, m.name, 'Unknown') AS display_name,\n"
      "       COALESCE(CASE cp.participant_type WHEN 'user' THEN u.avatar_type\n"
      "                WHEN 'assistant' THEN a.avatar_type ELSE 'text' END, 'text') AS avatar_type,\n"
      "       CASE cp.participant_type WHEN 'user' THEN u.avatar_bg WHEN 'assistant' THEN a.avatar_bg END AS avatar_bg,\n"
      "       CASE cp.participant_type WHEN 'user' THEN u.avatar_text WHEN 'assistant' THEN a.avatar_text END AS avatar_text,\n"
      "       CASE cp.participant_type WHEN 'user' THEN u.avatar_image_path\n"
      "            WHEN 'assistant' THEN a.avatar_image_path END AS avatar_image_path,\n"
      "       CASE cp.participant_type WHEN 'user' THEN u.avatar_image_url\n"
      "            WHEN 'assistant' THEN a.avatar_image_url END AS avatar_image_url\n"
      "  FROM conversation_participants cp\n"
      "  LEFT JOIN users u ON cp.participant_type = 'user' AND cp.participant_id = u.id\n"
      "  LEFT JOIN assistants a ON cp.participant_type = 'assistant' AND cp.participant_id = a.id\n"
      "  LEFT JOIN models m ON cp.participant_type = 'model' AND cp.participant_id = m.id\n"
      " WHERE cp.deleted_at IS NULL AND a.deleted_at IS NULL AND cp.conversation_id = ?1\n"
      "   AND cp.status = 'active'\n"
      "   AND NOT (cp.participant_type = 'user' AND cp.participant_id = ?2)\n"
      " ORDER BY cp.joined_at ASC",
      conversation_id, current_user_id));
}

void remove_participant(Connection& conn, const std::string& participant_id) {
  conn.execute(build_soft_delete_sql("conversation_participants", "id = ?2 AND deleted_at IS NULL"),
               qm::now_rfc3339(), participant_id);
}

std::vector<std::string> conversation_ids_by_participant(Connection& conn, const std::string& participant_type,
                                                         const std::string& participant_id, std::int64_t limit) {
  return collect_participant_conversation_ids(conn.query(
      "SELECT c.id AS id FROM conversations c\n"
      " WHERE c.deleted_at IS NULL AND EXISTS (SELECT 1 FROM conversation_participants cp\n"
      "   WHERE cp.conversation_id = c.id AND cp.deleted_at IS NULL\n"
      "     AND cp.participant_type = ?1 AND cp.participant_id = ?2)\n"
      " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?3",
      participant_type, participant_id, limit));
}

std::vector<std::string> conversation_ids_by_preset(Connection& conn, const std::string& preset_id,
                                                    std::int64_t limit) {
  return ids_of(conn.query(
      "SELECT c.id AS id FROM conversations c\n"
      "  JOIN conversation_settings s ON s.conversation_id = c.id AND s.deleted_at IS NULL\n"
      " WHERE c.deleted_at IS NULL AND s.selected_preset_id = ?1\n"
      "   AND s.use_provider_defaults = 0 AND s.use_custom_parameters = 0\n"
      " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?2",
      preset_id, limit));
}

std::vector<std::string> conversation_ids_by_prompt(Connection& conn, const std::string& prompt_id,
                                                    std::int64_t limit) {
  return ids_of(conn.query(
      "SELECT c.id AS id FROM conversations c\n"
      "  JOIN conversation_settings s ON s.conversation_id = c.id AND s.deleted_at IS NULL\n"
      " WHERE c.deleted_at IS NULL\n"
      "   AND ((s.system_prompt_mode = 'existing' AND s.selected_system_prompt_id = ?1)\n"
      "     OR (s.user_prompt_mode = 'existing' AND s.selected_user_prompt_id = ?1))\n"
      " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?2",
      prompt_id, limit));
}

std::vector<SiblingGroup> load_sibling_groups(Connection& conn, const std::string& conversation_id) {
  // A long conversation has thousands of messages and a handful of branch points: the store
  // counts children per parent on its index, and only the parents with two or more are read
  // whole. Groups come in parent order (the roots first), each oldest first.
  std::vector<SiblingGroup> out;
  for (const Row& g : conn.query("SELECT parent_id FROM messages WHERE conversation_id = ? AND deleted_at IS NULL "
                                 "GROUP BY parent_id HAVING COUNT(*) > 1 ORDER BY COALESCE(parent_id, '')",
                                 conversation_id)) {
    SiblingGroup group{g.get<std::optional<std::string>>(0), {}};
    const auto rows = group.parent_id
                          ? conn.query("SELECT id FROM messages WHERE conversation_id = ? AND parent_id = ? AND "
                                       "deleted_at IS NULL ORDER BY created_at ASC, id ASC",
                                       conversation_id, *group.parent_id)
                          : conn.query("SELECT id FROM messages WHERE conversation_id = ? AND parent_id IS NULL AND "
                                       "deleted_at IS NULL ORDER BY created_at ASC, id ASC",
                                       conversation_id);
    for (const Row& r : rows) group.message_ids.push_back(r.get<std::string>(0));
    out.push_back(std::move(group));
  }
  return out;
}

std::string newest_descendant_leaf(Connection& conn, const std::string& message_id) {
  std::string leaf = message_id;
  std::set<std::string> visited{leaf};
  for (;;) {
    auto child = conn.query_opt(
        "SELECT id FROM messages WHERE parent_id = ? AND deleted_at IS NULL "
        "ORDER BY created_at DESC, id DESC LIMIT 1",
        leaf);
    if (!child) return leaf;
    std::string next = child->get<std::string>(0);
    if (!visited.insert(next).second) return leaf;
    leaf = std::move(next);
  }
}

void delete_message_subtree(Connection& conn, const std::string& conversation_id, const Message& message) {
  const std::string subtree = kSubtree;
  Transaction tx(conn);
  {
    auto st = conn.prepare("DELETE FROM messages_fts WHERE message_id IN (" + subtree + ")");
    st.bind(2, message.id).bind(3, conversation_id);
    st.run();
  }
  soft_delete_message_children(conn, "id IN (" + subtree + ")", {message.id, conversation_id});
  const std::string now = qm::now_rfc3339();
  conn.execute(build_soft_delete_sql("messages", "id IN (" + subtree + ") AND deleted_at IS NULL"), now,
               message.id, conversation_id);

  auto active = conn.query_opt("SELECT active_message_id FROM conversations WHERE id = ? AND deleted_at IS NULL",
                               conversation_id);
  if (!active || active->is_null(0)) return tx.commit();
  std::string active_id = active->get<std::string>(0);
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM (" + subtree + ") WHERE id = ?1)");
  st.bind(1, active_id).bind(2, message.id).bind(3, conversation_id);
  if (!st.step() || st.get<std::int64_t>(0) == 0) return tx.commit();
  st.reset();

  // Climb to the nearest live ancestor of the deleted message.
  std::optional<std::string> new_active;
  std::optional<std::string> candidate = message.parent_id;
  std::set<std::string> visited;
  while (candidate && visited.insert(*candidate).second) {
    if (conn.query_opt("SELECT 1 FROM messages WHERE id = ? AND deleted_at IS NULL", *candidate)) {
      new_active = candidate;
      break;
    }
    auto parent = conn.query_opt("SELECT parent_id FROM messages WHERE id = ?", *candidate);
    candidate = parent ? parent->get<std::optional<std::string>>(0) : std::nullopt;
  }
  conn.execute("UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
               new_active, now, conversation_id);
  tx.commit();
}

void clear_conversation_messages(Connection& conn, const std::string& conversation_id) {
  Transaction tx(conn);
  conn.execute("DELETE FROM messages_fts WHERE conversation_id = ?", conversation_id);
  soft_delete_message_children(conn, "conversation_id = ?2", {conversation_id});
  const std::string now = qm::now_rfc3339();
  conn.execute(build_soft_delete_sql("messages", "conversation_id = ?2 AND deleted_at IS NULL"), now,
               conversation_id);
  conn.execute("UPDATE conversations SET active_message_id = NULL, updated_at = ? WHERE id = ? AND "
               "deleted_at IS NULL",
               now, conversation_id);
  tx.commit();
}

GlobalToolChoice load_global_tool_choice(Connection& conn) {
  GlobalToolChoice g;
  g.tool_ids = load_enabled_tool_ids(conn);
  for (const Row& r : conn.query("SELECT id, is_enabled FROM skills WHERE skills.deleted_at IS NULL "
                                 "ORDER BY source ASC, name ASC")) {
    if (r.get<std::optional<bool>>("is_enabled").value_or(true)) g.skill_ids.push_back(r.get<std::string>("id"));
  }
  return g;
}

void delete_conversation_settings_row(Connection& conn, const std::string& conversation_id) {
  conn.execute(build_soft_delete_sql("conversation_settings", "conversation_id = ?2 AND deleted_at IS NULL"),
               qm::now_rfc3339(), conversation_id);
}

std::vector<SearchResultItem> load_search_result_items(Connection& conn, const std::string& search_result_id) {
  auto row = conn.query_opt("SELECT items_json FROM search_results WHERE search_results.deleted_at IS NULL AND id = ?",
                            search_result_id);
  if (!row || row->is_null(0)) return {};
  std::vector<SearchResultItem> out;
  try {
    json::Json items = json::parse_strict(row->get<std::string>(0));  // refuses repeated keys
    if (!items.is_array()) return {};
    for (const auto& item : items) {
      if (!item.is_object()) return {};
      auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      auto title = text("title"), url = text("url"), snippet = text("snippet");
      if (!title || !url || !snippet) return {};
      out.push_back({std::move(*title), std::move(*url), std::move(*snippet)});
    }
  } catch (const std::exception&) {
    return {};  // stored items that do not read are shown as none
  }
  return out;
}

std::vector<FetchResult> load_fetch_results_by_source(Connection& conn, const std::string& source_type,
                                                      const std::string& source_id) {
  return collect_fetch_results(conn.query(std::string("SELECT ") + kFetchResultColumns +
                                              " FROM fetch_results WHERE fetch_results.deleted_at IS NULL "
                                              "AND source_type = ? AND source_id = ? ORDER BY created_at ASC",
                                          source_type, source_id));
}

namespace {

// The title index's query for the LIKE pattern of `text`: some of the trigrams every matching
// title holds, each a quoted string, all required. Empty when no run of the pattern between
// its wild cards has three characters, as the index cannot narrow the search then.
//
// A title that holds the text holds every trigram of it, so any of them narrow the search
// soundly; the LIKE that follows decides. Trigrams that do not overlap, plus the last of each
// run, cover every character of it and ask the index for a third of the terms the LIKE form
// would: each term is a lookup in every segment of the index.
std::string title_index_query(std::string_view text) {
  std::string out;
  auto add = [&](std::string_view run, const std::vector<std::size_t>& starts) {
    if (starts.size() < 3) return;  // under three characters
    auto trigram = [&](std::size_t i) {
      const std::size_t end = i + 3 < starts.size() ? starts[i + 3] : run.size();
      if (!out.empty()) out += ' ';
      out += '"';
      for (char c : run.substr(starts[i], end - starts[i])) {
        if (c == '"') out += '"';  // a quote inside a string is doubled
        out += c;
      }
      out += '"';
    };
    std::size_t i = 0;
    for (; i + 3 <= starts.size(); i += 3) trigram(i);
    if (i < starts.size()) trigram(starts.size() - 3);
  };
  std::size_t run_begin = 0;
  std::vector<std::size_t> starts;  // each character's first byte, from the run's start
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '%' || text[i] == '_';
    if (end) {
      add(text.substr(run_begin, i - run_begin), starts);
      starts.clear();
      run_begin = i + 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {  // continuation bytes belong to their character
      starts.push_back(i - run_begin);
    }
  }
  return out;
}

}  // namespace

std::vector<ConversationSearchHit> search_conversation_titles(Connection& conn, const std::string& text,
                                                              std::int64_t limit) {
  // The index gives candidates (it folds case more widely than LIKE does); the same LIKE on the
  // conversation row decides, so both forms answer alike.
  static constexpr std::string_view kColumns =
      "SELECT c.id, c.title, c.updated_at,\n"
      "       (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL\n"
      "         ORDER BY m.created_at DESC LIMIT 1) AS last_message\n"
      "  FROM conversations c\n"
      " WHERE ";
  // The pattern is made in the statement: SQLite compiles a statement again at every run
  // whose LIKE pattern is a bound parameter, in case the value allows an index.
  static constexpr std::string_view kMatch =
      "c.title LIKE ('%' || ?1 || '%') AND c.deleted_at IS NULL\n"
      " ORDER BY c.updated_at DESC LIMIT ?2";
  const std::string index_query = title_index_query(text);
  auto rows = index_query.empty()
                  ? conn.query(std::string(kColumns) + std::string(kMatch), text, limit)
                  : conn.query(std::string(kColumns) +
                                   "c.rowid IN (SELECT rowid FROM conversation_titles_fts "
                                   "WHERE conversation_titles_fts MATCH ?3) AND " +
                                   std::string(kMatch),
                               text, limit, index_query);
  std::vector<ConversationSearchHit> out;
  out.reserve(rows.size());
  for (const Row& r : rows)
    out.push_back({r.get<std::string>(0), r.get<std::string>(1), r.get<std::string>(2),
                   r.get<std::optional<std::string>>(3)});
  return out;
}

}  // namespace qm::db
