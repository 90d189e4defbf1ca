#include "src/db/conversations/fts.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <thread>

#include "platform/runtime/pool.h"

#include "src/services/logger.h"
#include "src/db/conversations/common.h"
#include "src/db/conversations/segment.h"
#include "src/db/sqlite/settings_rows.h"

namespace qm::db {

namespace {

constexpr std::size_t kRowsPerCut = 128;

// Below this many rows a write keeps the index's own settings: a small repair gains nothing
// from them and would only add the writes that set and restore them.
constexpr std::size_t kBulkRows = 2000;
// FTS5 keeps the terms of the rows written in a transaction in memory and writes them out as a
// new segment of the index each time they pass its hash size (1 MiB unless configured), and
// merges segments as they pile up: a history of 50,000 messages becomes dozens of small
// segments, merged again and again, at about twice the cost of writing it once. A bulk write
// lets the terms grow to this size first, so most of a large repair goes out as one segment at
// the commit. It bounds the memory held for them; the rows' texts are already held twice.
constexpr std::int64_t kBulkHashBytes = 64ll << 20;
constexpr std::int64_t kDefaultHashBytes = 1ll << 20;

// The index's settings for one bulk write inside the caller's transaction. finish() puts the
// stored configuration back as it was, in the same transaction, so that the table's settings
// after the commit are those before it. On a rollback the configuration rows are rolled back
// with everything else, and FTS5, seeing its configuration cookie back at the stored value,
// reads them again.
class BulkIndexWrite {
 public:
  BulkIndexWrite(Connection& conn, std::size_t rows) : conn_(conn), active_(rows >= kBulkRows) {
    if (!active_) return;
    auto held = conn_.query_opt("SELECT v FROM messages_fts_config WHERE k = 'hashsize'");
    if (held) stored_hash_ = held->get<Value>(0);
    set_hash_size(kBulkHashBytes);
  }
  BulkIndexWrite(const BulkIndexWrite&) = delete;
  BulkIndexWrite& operator=(const BulkIndexWrite&) = delete;

  void finish() {
    if (!active_) return;
    if (stored_hash_) {
      conn_.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('hashsize', ?)", *stored_hash_);
      return;
    }
    // No stored value: the engine's default in memory, and no row, as before.
    set_hash_size(kDefaultHashBytes);
    conn_.execute("DELETE FROM messages_fts_config WHERE k = 'hashsize'");
  }

 private:
  void set_hash_size(std::int64_t bytes) {
    conn_.execute("INSERT INTO messages_fts(messages_fts, rank) VALUES ('hashsize', ?)", bytes);
  }
  Connection& conn_;
  bool active_;
  std::optional<Value> stored_hash_;
};

// Column i of a row as text, read in place; anything but text is the row's decode error.
std::string_view text_at(const Row& r, std::size_t i) {
  const Value& v = r.at(i);
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  detail::throw_decode("TEXT", v);
}

// Writes the index rows of live messages (rows of id, conversation_id, content) in their order
// with `insert_sql`, inside the caller's transaction. The cut is most of the cost of indexing a
// message, and the segmenter is shared read-only, so a window of chunks is cut ahead on
// background workers while this thread writes, which SQLite takes one at a time. A chunk no
// worker has taken yet is cut here; none is left running when this returns or throws.
void index_message_rows(Connection& conn, const std::vector<Row>& rows, std::string_view insert_sql) {
  using Cut = std::vector<std::string>;
  const std::size_t chunks = (rows.size() + kRowsPerCut - 1) / kRowsPerCut;
  auto cut = [&rows](std::size_t chunk) {
    Cut out;
    const std::size_t end = std::min(rows.size(), (chunk + 1) * kRowsPerCut);
    for (std::size_t i = chunk * kRowsPerCut; i < end; ++i)
      out.push_back(segment_for_search(rows[i].get<std::string>("content")));
    return out;
  };
  const std::size_t window =
      chunks < 2 ? 0 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) - 1;
  std::deque<rt::Pending<Cut>> ahead;
  struct Settle {
    std::deque<rt::Pending<Cut>>& jobs;
    ~Settle() {
      for (auto& p : jobs) {
        if (p.drop()) continue;
        try {
          (void)p.wait();
        } catch (...) {
        }
      }
    }
  } settle{ahead};
  std::size_t next = 0;
  auto fill = [&] {
    while (next < chunks && ahead.size() < window)
      ahead.push_back(rt::background_executor().submit([cut, c = next++] { return cut(c); }));
  };
  fill();
  BulkIndexWrite bulk(conn, rows.size());
  auto insert = conn.prepare(insert_sql);
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    Cut texts;
    if (window == 0) {
      texts = cut(chunk);
    } else {
      texts = ahead.front().get();
      ahead.pop_front();
      fill();
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const Row& r = rows[chunk * kRowsPerCut + k];
      insert.bind(1, BorrowedText::of(texts[k]));
      insert.bind(2, BorrowedText{text_at(r, 0)});
      insert.bind(3, BorrowedText{std::holds_alternative<std::nullptr_t>(r.at(1)) ? std::string_view() : text_at(r, 1)});
      insert.run();
    }
  }
  bulk.finish();
}

// The ids into temp.fts_rewritten_messages, many to a statement: a merge can name every
// message of a history.
void record_rewritten(Connection& conn, const std::vector<std::string>& ids) {
  constexpr std::size_t kPerStatement = 256;
  std::vector<Value> values;
  std::string sql;
  for (std::size_t at = 0; at < ids.size(); at += kPerStatement) {
    const std::size_t n = std::min(kPerStatement, ids.size() - at);
    values.assign(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (sql.empty() || n != kPerStatement) {
      sql = "INSERT OR IGNORE INTO temp.fts_rewritten_messages (id) VALUES (?)";
      for (std::size_t i = 1; i < n; ++i) sql += ", (?)";
    }
    conn.execute_values(sql, values);
  }
}

}  // namespace

std::int64_t refresh_fts_index(Connection& conn) { return refresh_fts_index(conn, {}); }

std::int64_t refresh_fts_index(Connection& conn, const std::vector<std::string>& rewritten) {
  return refresh_fts_index(conn, rewritten, RepairCheckpoint::AtCommit);
}

void checkpoint_after_repair(Connection& conn) { (void)conn.query("PRAGMA wal_checkpoint(PASSIVE)"); }

std::int64_t refresh_fts_index(Connection& conn, const std::vector<std::string>& rewritten,
                               RepairCheckpoint checkpoint) {
  // The commit still waits for the log to reach the disk: a repair lost to a power cut would
  // leave the old rows of remotely edited messages, which no later repair knows to replace.
  // No checkpoint at the commit made while this lives; the connection's own limit afterwards.
  std::optional<ScopedPragma> no_checkpoint;
  if (checkpoint == RepairCheckpoint::Deferred && !conn.in_transaction())
    no_checkpoint.emplace(conn, "wal_autocheckpoint", 0);
  Transaction tx(conn);
  // An empty index (a device joining a history) has no row to drop, and the anti-join below
  // finds every live message: the rewritten ids need not be written down.
  const bool held = conn.query_opt("SELECT 1 FROM messages_fts LIMIT 1").has_value();
  if (held) {
    // The rewritten messages' rows go whatever their content, so that an edit is indexed anew;
    // the anti-join below then finds them among the live messages without a row.
    conn.execute("CREATE TEMP TABLE IF NOT EXISTS fts_rewritten_messages (id TEXT PRIMARY KEY)");
    conn.execute("DELETE FROM temp.fts_rewritten_messages");
    record_rewritten(conn, rewritten);
    conn.execute(
        "DELETE FROM messages_fts WHERE message_id IN (SELECT id FROM temp.fts_rewritten_messages) OR message_id IN "
        "(SELECT id FROM messages WHERE deleted_at IS NOT NULL) OR message_id NOT IN (SELECT id FROM messages)");
  }
  auto rows = conn.query(
      "SELECT id, conversation_id, content FROM messages WHERE deleted_at IS NULL AND id NOT IN "
      "(SELECT message_id FROM messages_fts)");
  index_message_rows(conn, rows, "INSERT INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)");
  if (held) conn.execute("DELETE FROM temp.fts_rewritten_messages");
  tx.commit();
  auto n = static_cast<std::int64_t>(rows.size());
  if (n > 0) qm::log::info(kMessagesLogTarget, "FTS incremental sync indexed {} messages", n);
  return n;
}

void backfill_fts_index_once(Connection& conn) {
  auto done = read_setting_row(conn, "fts_backfilled");
  if (done && *done == "1") return;
  // One transaction: a start killed half-way leaves the old index and no flag, so the next
  // start rebuilds it again instead of trusting a half-filled index.
  Transaction tx(conn);
  auto rows =
      conn.query("SELECT id, conversation_id, content FROM messages WHERE deleted_at IS NULL");
  conn.execute("DELETE FROM messages_fts");
  index_message_rows(conn, rows,
                     "INSERT OR IGNORE INTO messages_fts(content, message_id, conversation_id) VALUES (?, ?, ?)");
  write_setting_row(conn, "fts_backfilled", "1");
  tx.commit();
  qm::log::info(kMessagesLogTarget, "FTS backfill completed for {} messages", rows.size());
}

namespace {

std::vector<std::string> segmented_words(std::string_view query) {
  std::string segmented = segment_for_search(query);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < segmented.size()) {
    std::size_t end = segmented.find(' ', pos);
    if (end == std::string::npos) end = segmented.size();
    if (end > pos) out.emplace_back(segmented, pos, end - pos);
    pos = end + 1;
  }
  return out;
}

// A word the index tokenizer keeps something of: a letter or digit, or any non-ASCII byte.
// The rest (",", ":", "-", "^", ...) would be FTS5 syntax errors or column filters.
bool has_word_character(std::string_view w) {
  return std::any_of(w.begin(), w.end(), [](unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';  // a double quote inside a phrase is written twice
    out += c;
  }
  out += '"';
}

// The query syntax the search honours: phrases (a word, or words in double quotes), a
// trailing "*" for a prefix, AND, OR and NOT in capitals, and parentheses.
enum class Token { Phrase, Star, And, Or, Not, Open, Close };

struct Item {
  Token kind;
  std::string text;  // Phrase: its words, blank-separated
};

// The user's words read as query syntax; nothing when a double quote is left open.
// Punctuation outside phrases is dropped, as the index holds none of it.
std::optional<std::vector<Item>> syntax_items(const std::vector<std::string>& words) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "\"") {
      std::size_t close = i + 1;
      while (close < words.size() && words[close] != "\"") ++close;
      if (close == words.size()) return std::nullopt;
      std::string phrase;
      for (std::size_t k = i + 1; k < close; ++k) phrase += (phrase.empty() ? "" : " ") + words[k];
      items.push_back({Token::Phrase, std::move(phrase)});
      i = close;
    } else if (w == "*") {
      items.push_back({Token::Star, {}});
    } else if (w == "(") {
      items.push_back({Token::Open, {}});
    } else if (w == ")") {
      items.push_back({Token::Close, {}});
    } else if (w == "AND" || w == "OR" || w == "NOT") {
      items.push_back({w == "AND" ? Token::And : w == "OR" ? Token::Or : Token::Not, {}});
    } else if (has_word_character(w)) {
      items.push_back({Token::Phrase, w});
    }
  }
  return items;
}

// Whether the items form a complete expression, with FTS5's precedence (NOT binds tightest,
// then AND, written or implied between neighbours, then OR). An operator at either end, a
// "*" after anything but a phrase, or an unbalanced parenthesis is not one.
class Grammar {
 public:
  explicit Grammar(const std::vector<Item>& items) : t_(items) {}
  bool complete() { return !t_.empty() && any() && i_ == t_.size(); }

 private:
  bool at(Token k) const { return i_ < t_.size() && t_[i_].kind == k; }
  bool any() {
    if (!all()) return false;
    while (at(Token::Or)) {
      ++i_;
      if (!all()) return false;
    }
    return true;
  }
  bool all() {
    if (!but()) return false;
    for (;;) {
      if (at(Token::And)) ++i_;
      else if (!at(Token::Phrase) && !at(Token::Open)) return true;
      if (!but()) return false;
    }
  }
  bool but() {
    if (!primary()) return false;
    while (at(Token::Not)) {
      ++i_;
      if (!primary()) return false;
    }
    return true;
  }
  bool primary() {
    if (at(Token::Phrase)) {
      ++i_;
      if (at(Token::Star)) ++i_;
      return true;
    }
    if (!at(Token::Open)) return false;
    ++i_;
    if (!any() || !at(Token::Close)) return false;
    ++i_;
    return true;
  }
  const std::vector<Item>& t_;
  std::size_t i_ = 0;
};

std::optional<std::vector<Item>> valid_syntax(std::string_view query) {
  auto items = syntax_items(segmented_words(query));
  if (!items || !Grammar(*items).complete()) return std::nullopt;
  return items;
}

// FTS5 joins neighbouring phrases by AND of itself but not a group and its neighbour, so
// an AND is written wherever one is meant without an operator between.
std::string render(const std::vector<Item>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (!out.empty()) out += ' ';
    if (i > 0 && (item.kind == Token::Phrase || item.kind == Token::Open)) {
      const Token before = items[i - 1].kind;
      if (before == Token::Phrase || before == Token::Star || before == Token::Close) out += "AND ";
    }
    switch (item.kind) {
      case Token::Phrase: append_quoted(out, item.text); break;
      case Token::Star: out += '*'; break;
      case Token::And: out += "AND"; break;
      case Token::Or: out += "OR"; break;
      case Token::Not: out += "NOT"; break;
      case Token::Open: out += '('; break;
      case Token::Close: out += ')'; break;
    }
  }
  return out;
}

}  // namespace

std::string fts_match_expression(std::string_view query) {
  std::string out;
  for (const auto& word : segmented_words(query)) {
    if (!out.empty()) out += ' ';
    append_quoted(out, word);
  }
  return out;
}

std::string fts_query_expression(std::string_view query) {
  auto items = valid_syntax(query);
  return items ? render(*items) : fts_match_expression(query);
}

std::vector<std::string> fts_query_terms(std::string_view query) {
  auto items = valid_syntax(query);
  if (!items) return segmented_words(query);
  std::vector<std::string> out;
  for (const auto& item : *items) {
    if (item.kind != Token::Phrase) continue;
    std::size_t pos = 0;
    while (pos < item.text.size()) {
      std::size_t end = std::min(item.text.find(' ', pos), item.text.size());
      if (end > pos) out.emplace_back(item.text, pos, end - pos);
      pos = end + 1;
    }
  }
  return out;
}

namespace {

// The rows a search finds: the index's matches joined to their live messages, whose
// conversation is live or missing. Searching and counting share it, so a count is of the hits
// the pages show.
constexpr const char* kMatchedMessages =
    "  FROM messages_fts\n"
    "  JOIN messages m ON m.id = messages_fts.message_id\n"
    "  LEFT JOIN conversations c ON c.id = m.conversation_id\n"
    " WHERE messages_fts MATCH ?1 AND m.deleted_at IS NULL\n"
    "   AND (c.id IS NULL OR c.deleted_at IS NULL)\n";

}  // namespace

std::vector<MessageSearchHit> search_messages(Connection& conn, std::string_view query,
                                              std::int64_t limit, std::int64_t offset) {
  std::string expr = fts_query_expression(query);
  if (expr.empty()) return {};
  auto rows = conn.query(
      std::string("SELECT m.id AS message_id, m.conversation_id, c.title AS conversation_title, "
                  "m.sender_type, m.content, m.created_at\n") +
          kMatchedMessages +
          " ORDER BY messages_fts.rank\n"
          " LIMIT ?2 OFFSET ?3",
      expr, limit, offset);
  std::vector<MessageSearchHit> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.get<std::string>("message_id"),
                   r.get<std::optional<std::string>>("conversation_id"),
                   r.get<std::optional<std::string>>("conversation_title"),
                   r.get<std::string>("sender_type"), r.get<std::string>("content"),
                   r.get<std::string>("created_at")});
  }
  return out;
}

MessageMatchCount count_messages(Connection& conn, std::string_view query, std::int64_t bound) {
  std::string expr = fts_query_expression(query);
  if (expr.empty()) return {};
  // Unordered, the index hands its matches over one by one, so the limit ends the read: one row
  // past the bound tells that more match.
  const std::int64_t read = bound < 0 ? -1 : bound == INT64_MAX ? bound : bound + 1;
  const auto n = conn.query_scalar<std::int64_t>(
      std::string("SELECT count(*) FROM (SELECT 1\n") + kMatchedMessages + " LIMIT ?2)", expr, read);
  if (bound >= 0 && n > bound) return {bound, true};
  return {n, false};
}

}  // namespace qm::db
