// The conversation commands on one large database file, each beside the plain SQLite C API
// running the same query on the same file:
//   - list_conversations over 10,000 conversations;
//   - list_messages_by_conversation on a 10,000-message branch (whole, a 50-message page, and
//     a 50-message page before a cursor half-way up) up to its answer text, against the branch
//     query through the C API (the walk that joins each step twice and sorts, and the walk that
//     carries the row); and the whole branch and the walk timed in turns in one benchmark,
//     whose "ratio" counter is the goal's figure;
//   - search_chat_history over 1,000,000 indexed messages (excerpts and title matches
//     included) for four kinds of query (one word, two words, a quoted phrase, Chinese),
//     up to its answer text, against the bare FTS5 query with the match expression the store
//     runs and the same joins, and against that query followed by the command's title query;
//     and the answer and the bare query timed in turns, whose "ratio" counter is the goal's
//     figure.
// The C API connection gets the same page cache as the store's connections.
// Each result carries the load average at its end ("load1").
// The fixture is built once and kept in the user's cache folder
// ($XDG_CACHE_HOME or ~/.cache, "quillmere-bench/"); QM_BENCH_SEARCH_ROWS sets its message
// count (default 1,000,000).

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sqlite3.h>

#include "src/commands/conversations/common.h"
#include "src/commands/conversations/conversations.h"
#include "src/commands/messages/messages.h"
#include "src/commands/search/search.h"
#include "src/db/conversations/fts.h"
#include "src/db/conversations/messages.h"
#include "src/db/conversations/segment.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/message_index.h"
#include "src/db/schema/schema.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr int kConversations = 10'000;
constexpr int kBranch = 10'000;
constexpr const char* kBranchConversation = "00000000-0000-7000-8000-00000000b7a9";

std::int64_t total_rows() {
  const char* v = std::getenv("QM_BENCH_SEARCH_ROWS");
  return v ? std::atoll(v) : 1'000'000;
}

std::vector<std::string> vocabulary() {
  static const char* syl[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sa", "do", "fu", "gi", "ho", "ju", "be"};
  std::vector<std::string> out;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b)
      for (int c = 0; c < 8; ++c) out.push_back(std::string(syl[a]) + syl[b] + syl[c] + "n");
  return out;  // 2,048 words
}

// One message in four ends with a Chinese sentence, for the Chinese query.
std::string text(std::mt19937& rng, const std::vector<std::string>& vocab) {
  static const char* chinese[] = {"我们今天去北京", "明天的天气怎么样", "请帮我写一个排序函数", "这个错误是什么意思",
                                  "数据库迁移失败了", "周末去上海看展览", "翻译这段文字", "小明硕士毕业于中国科学院计算所"};
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
  std::string s;
  for (int i = 0; i < 15; ++i) {
    if (i) s += i == 7 ? "\n" : " ";
    s += vocab[pick(rng)];
  }
  if (rng() % 4 == 0) {
    s += "\n";
    s += chinese[rng() % std::size(chinese)];
  }
  return s;
}

void report_load(benchmark::State& state) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) state.counters["load1"] = load[0];
}

// The medians of a pair timed in turns (milliseconds) and their ratio, with the load average.
void report_pair(benchmark::State& state, std::vector<double> ours, std::vector<double> raw) {
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  const double o = median(ours), r = median(raw);
  state.counters["ours_ms"] = o;
  state.counters["raw_ms"] = r;
  state.counters["ratio"] = r > 0 ? o / r : 0;
  report_load(state);
}

std::string stamp(std::int64_t n) {  // strictly increasing, same format throughout
  return fmt::format("2026-01-01T00:00:00.{:09}+00:00", n);
}

fs::path fixture_path() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  fs::path dir = (xdg && *xdg ? fs::path(xdg) : fs::path(home ? home : "/nonexistent") / ".cache") / "quillmere-bench";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir / fmt::format("conv-commands-v4-{}.db", total_rows());
}

// The file of the previous fixture layout (the same rows, its title index merged as FTS5's
// default does).
fs::path previous_fixture_path() {
  fs::path p = fixture_path();
  p.replace_filename(fmt::format("conv-commands-v3-{}.db", total_rows()));
  return p;
}

// The title index made again as the build below makes it with the current schema: each
// conversation's row written by a trigger, one statement per conversation in rowid order. (A
// statement that fires a trigger runs in a savepoint, and FTS5 writes out what it holds at
// every savepoint, so each conversation leaves a segment, as one transaction per conversation
// would.)
void replay_title_index(db::Connection& conn) {
  db::Transaction tx(conn);
  conn.execute("DROP TABLE conversation_titles_fts");
  conn.execute("CREATE VIRTUAL TABLE conversation_titles_fts USING fts5(title, tokenize='trigram')");
  db::schema::merge_title_index_segments_in_pairs(conn);
  for (const auto& r : conn.query("SELECT rowid FROM conversations ORDER BY rowid"))
    conn.execute("UPDATE conversations SET title = title WHERE rowid = ?", r.get<std::int64_t>(0));
  tx.commit();
}

// 10,000 conversations with chains of equal length, plus one conversation holding one
// 10,000-message chain; every message indexed. Built into a side file, renamed when done.
void build(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".building";
  fs::remove(tmp);
  auto pool = db::open_pool(tmp.string());
  auto conn = pool->acquire();
  db::schema::run_migrations(*conn);
  auto vocab = vocabulary();
  std::mt19937 rng(42);
  const std::int64_t per_conversation = (total_rows() - kBranch) / kConversations;
  std::int64_t clock = 0;
  db::Transaction tx(*conn);
  auto add_chain = [&](const std::string& cid, const std::string& title, std::int64_t length) {
    conn->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", cid, title,
                  stamp(clock), stamp(clock));
    std::optional<std::string> parent;
    for (std::int64_t i = 0; i < length; ++i) {
      std::string id = fmt::format("{:08x}-0000-7000-8000-{:012x}", static_cast<std::uint32_t>(clock >> 20), clock);
      std::string content = text(rng, vocab);
      conn->execute("INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    id, cid, parent, i % 2 ? "assistant" : "user", content, stamp(clock), stamp(clock));
      db::add_message_index_row(*conn, db::segment_for_search(content), id, cid);
      parent = id;
      ++clock;
    }
    conn->execute("UPDATE conversations SET active_message_id = ?, updated_at = ? WHERE id = ?", parent,
                  stamp(clock), cid);
  };
  for (int c = 0; c < kConversations; ++c)
    add_chain(fmt::format("00000000-0000-7000-8000-{:012x}", c), fmt::format("Conversation {} {}", c, vocab[c % vocab.size()]),
              per_conversation);
  add_chain(kBranchConversation, "The long branch", kBranch);
  tx.commit();
  conn->execute("ANALYZE");
  conn.release();
  pool.reset();
  fs::rename(tmp, path);
}

struct Fixture {
  fs::path path;
  state::AppState st;
  sqlite3* raw = nullptr;

  Fixture() : path(fixture_path()) {
    if (!fs::exists(path) && fs::exists(previous_fixture_path())) {
      // The same rows brought to the current schema: a copy, migrated, renamed when done.
      fs::path tmp = path;
      tmp += ".building";
      fs::copy_file(previous_fixture_path(), tmp, fs::copy_options::overwrite_existing);
      {
        auto pool = db::open_pool(tmp.string());
        auto conn = pool->acquire();
        db::schema::run_migrations(*conn);
        replay_title_index(*conn);
      }
      fs::rename(tmp, path);
    }
    if (!fs::exists(path)) build(path);
    st.db.main = db::open_pool(path.string());
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    // The same page cache as the store's connections, so both sides read from memory alike.
    const std::string cache = "PRAGMA cache_size = -" + std::to_string(db::ConnectOptions{}.page_cache_kib);
    sqlite3_exec(raw, cache.c_str(), nullptr, nullptr, nullptr);
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
};

// Runs SQL through the C API, reading every column of every row as text (what a caller that
// builds records must do), and returns the row count.
std::int64_t raw_rows(sqlite3* db, const char* sql, std::initializer_list<std::string> params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    fmt::print(stderr, "{}\n", sqlite3_errmsg(db));
    std::abort();
  }
  int i = 0;
  for (const auto& p : params) sqlite3_bind_text(st, ++i, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
  std::int64_t rows = 0;
  std::string sink;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c)
      if (auto t = sqlite3_column_text(st, c)) sink.assign(reinterpret_cast<const char*>(t));
    ++rows;
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(sink);
  return rows;
}

constexpr const char* kRawList =
    "SELECT c.id, c.title, c.created_at, c.updated_at, c.active_message_id,\n"
    "       COALESCE((SELECT m.content FROM messages m WHERE m.id = c.active_message_id AND m.conversation_id = c.id\n"
    "                   AND m.deleted_at IS NULL),\n"
    "                (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL\n"
    "                  ORDER BY m.created_at DESC, m.id DESC LIMIT 1)) AS last_message\n"
    "  FROM conversations c WHERE c.deleted_at IS NULL AND c.title != '__translation__'\n"
    " ORDER BY c.updated_at DESC";

constexpr const char* kRawBranch =
    "WITH RECURSIVE chain(id, depth) AS (\n"
    "  SELECT id, 0 FROM messages WHERE id = (SELECT active_message_id FROM conversations WHERE id = ?1)\n"
    "  UNION ALL SELECT m.id, chain.depth + 1 FROM chain JOIN messages cur ON cur.id = chain.id\n"
    "    JOIN messages m ON m.id = cur.parent_id WHERE chain.depth < 100000 AND m.deleted_at IS NULL)\n"
    "SELECT msg.id, msg.conversation_id, msg.parent_id, msg.sender_type, msg.sender_id, msg.content, msg.tokens,\n"
    "       msg.created_at FROM chain JOIN messages msg ON msg.id = chain.id\n"
    " ORDER BY chain.depth DESC, msg.created_at ASC, msg.id ASC";

// The walk that carries each row up the chain (one lookup per step, no sort); the caller puts
// the rows root first. With ?2, only the first ?2 rows from the leaf are walked.
constexpr const char* kRawBranchWalk =
    "WITH RECURSIVE chain(id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at,\n"
    "                     depth) AS (\n"
    "  SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at, 0 FROM messages\n"
    "   WHERE id = (SELECT active_message_id FROM conversations WHERE id = ?1)\n"
    "  UNION ALL SELECT m.id, m.conversation_id, m.parent_id, m.sender_type, m.sender_id, m.content, m.tokens,\n"
    "                   m.created_at, chain.depth + 1 FROM chain JOIN messages m ON m.id = chain.parent_id\n"
    "   WHERE chain.depth < 100000 AND m.deleted_at IS NULL)\n"
    "SELECT id, conversation_id, parent_id, sender_type, sender_id, content, tokens, created_at FROM chain\n"
    " LIMIT ?2";

constexpr const char* kRawSearch =
    "SELECT m.id, m.conversation_id, c.title, m.sender_type, m.content, m.created_at FROM messages_fts\n"
    "  JOIN messages m ON m.id = messages_fts.message_id LEFT JOIN conversations c ON c.id = m.conversation_id\n"
    " WHERE messages_fts MATCH ?1 AND m.deleted_at IS NULL AND (c.id IS NULL OR c.deleted_at IS NULL)\n"
    " ORDER BY messages_fts.rank LIMIT 20";

// The command's second query: conversations whose title contains the text.
constexpr const char* kRawTitles =
    "SELECT c.id, c.title, c.updated_at,\n"
    "       (SELECT m.content FROM messages m WHERE m.conversation_id = c.id AND m.deleted_at IS NULL\n"
    "         ORDER BY m.created_at DESC LIMIT 1) AS last_message\n"
    "  FROM conversations c WHERE c.title LIKE ?1 AND c.deleted_at IS NULL ORDER BY c.updated_at DESC LIMIT 5";

void BM_list_conversations(benchmark::State& state) {
  auto& f = Fixture::get();
  for (auto _ : state) {
    auto json = commands::to_json_array(commands::list_conversations(f.st));
    benchmark::DoNotOptimize(json);
    state.counters["rows"] = static_cast<double>(json.size());
  }
}
void BM_raw_list_conversations(benchmark::State& state) {
  auto& f = Fixture::get();
  for (auto _ : state) state.counters["rows"] = static_cast<double>(raw_rows(f.raw, kRawList, {}));
}

// Arg: 0 the whole branch, 50 the newest 50, -50 the 50 before a cursor half-way up.
void BM_list_messages_by_conversation(benchmark::State& state) {
  auto& f = Fixture::get();
  std::optional<std::int64_t> limit;
  if (state.range(0) != 0) limit = std::abs(state.range(0));
  std::optional<std::string> before_created_at, before_id;
  if (state.range(0) < 0) {
    auto all = commands::list_messages_by_conversation(f.st, kBranchConversation, std::nullopt, std::nullopt, std::nullopt);
    before_created_at = all[all.size() / 2].created_at;
    before_id = all[all.size() / 2].id;
  }
  // What the command answers: its JSON text (written from the rows, or the records' tree dumped
  // when the rows hold a text that is not UTF-8).
  for (auto _ : state) {
    auto text = commands::list_messages_by_conversation_json(f.st, kBranchConversation, limit, before_created_at,
                                                             before_id);
    if (!text)
      text = commands::to_json_array(
                 commands::list_messages_by_conversation(f.st, kBranchConversation, limit, before_created_at, before_id))
                 .dump();
    benchmark::DoNotOptimize(text);
    state.counters["bytes"] = static_cast<double>(text->size());
  }
  report_load(state);
}
// The store's listing alone (records, no JSON), whole branch (0) or the newest 50.
void BM_load_branch_messages(benchmark::State& state) {
  auto& f = Fixture::get();
  std::optional<std::int64_t> limit;
  if (state.range(0) != 0) limit = state.range(0);
  for (auto _ : state) {
    auto msgs = db::load_branch_messages(*f.st.db.main->acquire(), kBranchConversation, limit, std::nullopt);
    benchmark::DoNotOptimize(msgs);
    state.counters["rows"] = static_cast<double>(msgs.size());
  }
  report_load(state);
}
void BM_raw_list_branch(benchmark::State& state) {
  auto& f = Fixture::get();
  for (auto _ : state) state.counters["rows"] = static_cast<double>(raw_rows(f.raw, kRawBranch, {kBranchConversation}));
  report_load(state);
}
// Arg: how many rows from the leaf (-1: all of them).
void BM_raw_list_branch_walk(benchmark::State& state) {
  auto& f = Fixture::get();
  const std::string limit = std::to_string(state.range(0));
  for (auto _ : state)
    state.counters["rows"] = static_cast<double>(raw_rows(f.raw, kRawBranchWalk, {kBranchConversation, limit}));
  report_load(state);
}

// The whole branch's answer text and the raw walk of the same rows taken in turns, each
// iteration timing both, so that both medians (and their ratio) come from the same moments of
// a machine whose speed drifts between runs.
void BM_branch_answer_beside_raw_walk(benchmark::State& state) {
  auto& f = Fixture::get();
  std::vector<double> ours, raw;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    auto text = commands::list_messages_by_conversation_json(f.st, kBranchConversation, std::nullopt, std::nullopt,
                                                             std::nullopt);
    const auto t1 = clock::now();
    const auto rows = raw_rows(f.raw, kRawBranchWalk, {kBranchConversation, "-1"});
    const auto t2 = clock::now();
    if (!text || rows != kBranch) state.SkipWithError("the two sides differ");
    benchmark::DoNotOptimize(text);
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    raw.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  report_pair(state, ours, raw);
}

// The four kinds of query: one word, two words, a quoted phrase, Chinese.
const char* query_for(std::int64_t shape) {
  static const char* queries[] = {"kalokan", "kalokan miminen", "\"kalokan miminen\"", "天气怎么样"};
  return queries[shape];
}

// What the command answers: its JSON text (written from the records, or the tree dumped when a
// text in it is not UTF-8).
std::string search_answer(Fixture& f, const char* query, std::size_t* hits = nullptr) {
  auto r = commands::search_chat_history(f.st, query, 20, 0);
  if (hits) *hits = r.messages.size();
  auto text = r.to_json_text();
  return text ? std::move(*text) : r.to_json().dump();
}

void BM_search_chat_history(benchmark::State& state) {
  auto& f = Fixture::get();
  state.SetLabel(query_for(state.range(0)));
  for (auto _ : state) {
    std::size_t hits = 0;
    auto text = search_answer(f, query_for(state.range(0)), &hits);
    benchmark::DoNotOptimize(text);
    state.counters["hits"] = static_cast<double>(hits);
  }
  report_load(state);
}
// The same match expression the store builds for the query, made outside the timing.
void BM_raw_fts_search(benchmark::State& state) {
  auto& f = Fixture::get();
  state.SetLabel(query_for(state.range(0)));
  std::string match = db::fts_query_expression(query_for(state.range(0)));
  for (auto _ : state) state.counters["hits"] = static_cast<double>(raw_rows(f.raw, kRawSearch, {match}));
  report_load(state);
}

// The command's answer and the raw FTS5 query taken in turns, as the branch's pair above, so
// that the "ratio" counter compares the same moments of the machine.
void BM_search_beside_raw_fts(benchmark::State& state) {
  auto& f = Fixture::get();
  const char* query = query_for(state.range(0));
  state.SetLabel(query);
  const std::string match = db::fts_query_expression(query);
  std::vector<double> ours, raw;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    std::size_t hits = 0;
    auto text = search_answer(f, query, &hits);
    const auto t1 = clock::now();
    const auto rows = raw_rows(f.raw, kRawSearch, {match});
    const auto t2 = clock::now();
    if (static_cast<std::int64_t>(hits) != rows) state.SkipWithError("the two sides differ");
    benchmark::DoNotOptimize(text);
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    raw.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  report_pair(state, ours, raw);
}

// Both queries the command runs (the index search and the title search), through the C API.
void BM_raw_fts_and_titles(benchmark::State& state) {
  auto& f = Fixture::get();
  state.SetLabel(query_for(state.range(0)));
  std::string match = db::fts_query_expression(query_for(state.range(0)));
  std::string like = std::string("%") + query_for(state.range(0)) + "%";
  for (auto _ : state) {
    state.counters["hits"] = static_cast<double>(raw_rows(f.raw, kRawSearch, {match}));
    benchmark::DoNotOptimize(raw_rows(f.raw, kRawTitles, {like}));
  }
  report_load(state);
}

BENCHMARK(BM_list_conversations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_list_conversations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_messages_by_conversation)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_branch_messages)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_list_branch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_list_branch_walk)->Arg(-1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_branch_answer_beside_raw_walk)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_messages_by_conversation)->Arg(50)->Arg(-50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_branch_messages)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_list_branch_walk)->Arg(50)->Unit(benchmark::kMillisecond);
// Store and raw search interleaved per kind of query.
BENCHMARK(BM_search_chat_history)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_search)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_and_titles)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_chat_history)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_search)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_and_titles)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_chat_history)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_search)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_and_titles)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_chat_history)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_search)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_fts_and_titles)->Arg(3)->Unit(benchmark::kMillisecond);
// Each kind of query with the command and the raw query in turns.
BENCHMARK(BM_search_beside_raw_fts)->DenseRange(0, 3)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
