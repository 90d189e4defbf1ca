// Peak resident memory of the real program while it streams, saves and reports one long reply:
// a fresh headless program per run, a fake provider on 127.0.0.1 streaming N MiB of answer text
// in OpenAI-style chunks, and the program's VmHWM read from /proc/<pid>/status once the reply
// is stored. Run with and without a client on the event stream, since events are one of the
// places a reply's pieces can pile up.
//
// QUILLMERE_BENCH_BEFORE names another build of the program (an older one): each case then runs
// against it too, in the same run, so the two figures stand side by side.
//
//   QUILLMERE_BENCH_BEFORE=/path/to/old/quillmere build/bench/bench_chat_stream --benchmark_filter=PeakResident
//
// ProgramCpuOfLongReply takes the program's CPU time (user and system) from the send to the
// closing event of a long reply with a client on the event stream, with 1 and with 50 stored
// provider keys known to the program: what the secret rule costs a reply that holds none.
//
// Beside them, PeakResidentOfIndexRow writes the full-text row of the same reply alone, as the
// save writes it, in a fresh process (this program started again): the segmented text it holds
// and what the index takes beyond it, in the same copies of the reply, to set against the
// program's figure.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/db/conversations/segment.h"
#include "src/db/sqlite/db.h"
#include "src/db/sqlite/init.h"
#include "src/db/sqlite/message_index.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/e2e/program.h"
#include "tests/support/event_stream.h"

namespace qm_reply_memory {

using nlohmann::json;
using qm::providers::testing::FakeProvider;
using qm::providers::testing::Reply;
namespace script = qm::providers::testing::script;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1024 * 1024;
// Answer text per chunk: prose, a few words per event as models send them.
constexpr std::string_view kPiece = "The quick brown fox jumps over the lazy dog, then naps in the sun. ";

// `bytes` of answer text, then the stop chunk and [DONE].
Reply long_reply(std::size_t bytes) {
  Reply r;
  auto sent = std::make_shared<std::size_t>(0);
  const std::string piece_chunk = script::text_chunk(std::string(kPiece));
  const std::string end = script::finish();
  r.generator = [sent, bytes, piece_chunk, end](const std::function<bool(const char*, std::size_t)>& write) {
    if (*sent >= bytes) return false;
    // Many chunks per write, as a provider's socket buffer delivers them.
    std::string batch;
    while (*sent < bytes && batch.size() < 64 * 1024) {
      batch += piece_chunk;
      *sent += kPiece.size();
    }
    if (*sent >= bytes) batch += end;
    return write(batch.data(), batch.size());
  };
  return r;
}

// The answer text the fake provider streams, `bytes` long, as the saved reply holds it.
std::string reply_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() < bytes) text += kPiece;
  text.resize(bytes);
  return text;
}

std::size_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

std::int64_t replies_stored(const std::filesystem::path& db, const std::string& conv) {
  sqlite3* h = nullptr;
  std::int64_t n = 0;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 1000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender_type <> 'user'", -1,
                           &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(s, 1, conv.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(h);
  return n;
}

json call(const qm::e2e::HeadlessUrl& url, const std::string& command, const json& args) {
  httplib::Client c("127.0.0.1", url.port);
  c.set_read_timeout(120, 0);
  auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url.token}}, args.dump(),
                  "application/json");
  if (!r || r->status != 200) throw std::runtime_error(command + " failed");
  return json::parse(r->body);
}

// The program a case measures: this build, or with `before` the one QUILLMERE_BENCH_BEFORE names
// (the program helper starts whatever QUILLMERE_BENCH_PROGRAM names).
class ProgramChoice {
 public:
  explicit ProgramChoice(bool before) {
    if (const char* kept = ::getenv("QUILLMERE_BENCH_PROGRAM")) kept_ = kept;
    const char* other = ::getenv("QUILLMERE_BENCH_BEFORE");
    if (before && other && *other) ::setenv("QUILLMERE_BENCH_PROGRAM", other, 1);
    else if (before) missing_ = true;
  }
  ~ProgramChoice() {
    if (kept_) ::setenv("QUILLMERE_BENCH_PROGRAM", kept_->c_str(), 1);
    else ::unsetenv("QUILLMERE_BENCH_PROGRAM");
  }
  ProgramChoice(const ProgramChoice&) = delete;
  ProgramChoice& operator=(const ProgramChoice&) = delete;
  bool missing() const { return missing_; }

 private:
  std::optional<std::string> kept_;
  bool missing_ = false;
};

// The bridge of a program just started; nothing, with the run marked skipped, when it did not start.
std::optional<qm::e2e::HeadlessUrl> bridge_of(qm::e2e::Program& program, benchmark::State& state) {
  auto line = program.wait_for_line("QUILLMERE_HEADLESS_URL=", 60s);
  if (!line) {
    state.SkipWithError("the program did not start");
    return std::nullopt;
  }
  return qm::e2e::HeadlessUrl::parse(*line);
}

// range(0): MiB of answer text; range(1): 1 with a client on the event stream; range(2): 1 for
// the older build named by QUILLMERE_BENCH_BEFORE, 0 for this one.
void BM_PeakResidentOfLongReply(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  const bool subscriber = state.range(1) != 0;
  const ProgramChoice choice(state.range(2) != 0);
  if (choice.missing()) {
    state.SkipWithError("QUILLMERE_BENCH_BEFORE names no older build");
    return;
  }
  state.SetLabel(state.range(2) != 0 ? "before" : "this build");
  double peak_mb = 0, start_mb = 0, held_mb = 0;
  for (auto _ : state) {
    qm::e2e::Program program({"--headless", "--port", "0"});
    const auto started = bridge_of(program, state);
    if (!started) return;
    const auto& url = *started;
    FakeProvider provider;
    provider.reply(long_reply(bytes));
    std::unique_ptr<qm::test::EventStream> events;
    if (subscriber) events = std::make_unique<qm::test::EventStream>(url.port, url.token);
    const std::string conv = call(url, "create_conversation", {{"req", {{"title", "bench"}}}})["id"];
    call(url, "update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
    start_mb = static_cast<double>(status_kib(program.pid(), "VmRSS")) / 1024.0;
    call(url, "send_message", {{"conversationId", conv}, {"content", "Hello"}, {"provider", "lmstudio"}, {"model", "m"},
                               {"baseUrl", provider.base_url()}});
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    const auto db = program.app_data() / "data.db";
    while (replies_stored(db, conv) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the reply was not stored in time");
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    // The closing event and the turn's release follow the save, and the closing event carries
    // the whole reply: with no client to see it, the peak is read once it has held still.
    if (events) events->wait_for("chat-complete", {}, 120s);
    std::size_t hwm = status_kib(program.pid(), "VmHWM");
    for (auto still = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - still < 2s &&
                                                        std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
      if (const std::size_t now = status_kib(program.pid(), "VmHWM"); now != hwm) {
        hwm = now;
        still = std::chrono::steady_clock::now();
      }
    }
    peak_mb = static_cast<double>(hwm) / 1024.0;
    held_mb = static_cast<double>(status_kib(program.pid(), "VmRSS")) / 1024.0;
    program.stop(SIGTERM, 60s);
  }
  state.counters["start_MB"] = start_mb;
  state.counters["peak_MB"] = peak_mb;
  // The growth above the idle program in copies of the reply (both are counted in MiB): how the
  // peak grows with the reply's size.
  state.counters["reply_copies"] = (peak_mb - start_mb) / static_cast<double>(state.range(0));
  state.counters["peak_per_reply_byte"] = peak_mb / static_cast<double>(state.range(0));
  // What the program still holds once the turn is over and its peak has held still, in the
  // same copies: memory kept for the reply after it was stored and sent.
  state.counters["held_after_copies"] = (held_mb - start_mb) / static_cast<double>(state.range(0));
}
// Each case before and after, next to each other.
BENCHMARK(BM_PeakResidentOfLongReply)
    ->ArgNames({"MiB", "subscriber", "before"})
    ->Args({10, 1, 1})
    ->Args({10, 1, 0})
    ->Args({50, 0, 1})
    ->Args({50, 0, 0})
    ->Args({50, 1, 1})
    ->Args({50, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What writing the reply's full-text row alone holds at its peak, in a process of its own (its
// peak is then the row's alone): the segmented text, bound in place as the save binds it, and
// what the index takes beyond it, both in copies of the reply.
struct IndexRowFigures {
  double segmented_copies = 0;
  double index_copies = 0;
  bool ok = false;
};

// Set in the environment of the process that measures one row: "<bytes>:<fd>", the reply's size
// and the pipe its figures go back through.
constexpr const char* kIndexRowChild = "QM_BENCH_INDEX_ROW_CHILD";
constexpr const char* kIndexRowChildName = "IndexRowChild";

IndexRowFigures index_row_figures(std::size_t bytes) {
  IndexRowFigures f;
  try {
    char dir_template[] = "/tmp/qm-index-row-XXXXXX";  // mkdtemp: mode 0700, a name of its own
    const char* dir = ::mkdtemp(dir_template);
    if (!dir) return f;
    auto pools = qm::db::init_database(std::string(dir) + "/data.db");
    auto conn = pools.main->acquire();
    std::string segmented = qm::db::segment_for_search(reply_text(bytes));
    // The peak so far (the reply's text beside its segmented form) is set back to what is
    // resident now, so that the peak read below is the row's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_kib(::getpid(), "VmRSS");
    {
      // As the save writes a long reply's row: one transaction, the page cache held small.
      qm::db::Transaction tx(*conn);
      qm::db::ScopedPragma small_cache(*conn, "cache_size", -1024);
      qm::db::add_message_index_row(*conn, segmented, "m", "c");
      tx.commit();
    }
    const std::size_t peak = status_kib(::getpid(), "VmHWM");
    const double reply_kib = static_cast<double>(bytes) / 1024.0;
    f.segmented_copies = static_cast<double>(segmented.size()) / static_cast<double>(bytes);
    f.index_copies = static_cast<double>(peak - std::min(peak, before)) / reply_kib;
    f.ok = true;
    conn = {};
    pools = {};
    std::filesystem::remove_all(dir);
  } catch (...) {
  }
  return f;
}

// The measuring process is this benchmark program started again with kIndexRowChild set, which
// runs only this entry: a forked child would share the pages its parent has already made
// resident (code, heap, the database library's caches), and what the row touches among them
// would not count towards its peak.
const bool index_row_child_registered = [] {
  const char* given = ::getenv(kIndexRowChild);
  if (!given) return false;
  benchmark::RegisterBenchmark(kIndexRowChildName, [](benchmark::State& state) {
    const std::string text = ::getenv(kIndexRowChild);
    const std::size_t bytes = std::stoull(text.substr(0, text.find(':')));
    const int fd = std::stoi(text.substr(text.find(':') + 1));
    for (auto _ : state) {
      const IndexRowFigures f = index_row_figures(bytes);
      (void)!::write(fd, &f, sizeof f);
      ::_exit(0);
    }
  })->Iterations(1);
  return true;
}();

IndexRowFigures measure_index_row(std::size_t bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // Only the write end goes to the child.
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind(std::string(kIndexRowChild) + "=", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back(fmt::format("{}={}:{}", kIndexRowChild, bytes, fds[1]));
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  // The entry is named with its iteration count after a slash.
  std::string filter = fmt::format("--benchmark_filter=^{}/", kIndexRowChildName);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, exe.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  IndexRowFigures f;
  if (rc == 0) {
    if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.ok = false;
    ::waitpid(child, nullptr, 0);
  }
  ::close(fds[0]);
  return f;
}

// range(0): MiB of answer text.
void BM_PeakResidentOfIndexRow(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  IndexRowFigures f;
  for (auto _ : state) f = measure_index_row(bytes);
  if (!f.ok) {
    state.SkipWithError("the index row could not be written");
    return;
  }
  state.counters["segmented_copies"] = f.segmented_copies;
  state.counters["index_copies"] = f.index_copies;
  state.counters["row_copies"] = f.segmented_copies + f.index_copies;
}
// The program's CPU time so far, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in brackets and may hold blanks.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// range(0): MiB of answer text; range(1): stored provider keys; range(2): 1 for the older build
// named by QUILLMERE_BENCH_BEFORE, 0 for this one.
void BM_ProgramCpuOfLongReply(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
  const ProgramChoice choice(state.range(2) != 0);
  if (choice.missing()) {
    state.SkipWithError("QUILLMERE_BENCH_BEFORE names no older build");
    return;
  }
  state.SetLabel(state.range(2) != 0 ? "before" : "this build");
  double cpu = 0, peak_mb = 0;
  for (auto _ : state) {
    qm::e2e::Program program({"--headless", "--port", "0"});
    const auto started = bridge_of(program, state);
    if (!started) return;
    const auto& url = *started;
    for (std::int64_t k = 0; k < state.range(1); ++k)
      call(url, "create_provider",
           {{"req", {{"name", fmt::format("Stored {}", k)},
                     {"provider_type", "deepseek"},
                     {"api_key", fmt::format("sk-bench-stored-key-{:04d}-0123456789abcdef", k)},
                     {"base_url", "http://127.0.0.1:9/v1"}}}});
    FakeProvider provider;
    provider.reply(long_reply(bytes));
    qm::test::EventStream events(url.port, url.token);
    const std::string conv = call(url, "create_conversation", {{"req", {{"title", "bench"}}}})["id"];
    call(url, "update_conversation_settings", {{"conversationId", conv}, {"req", {{"permission_mode", "ask"}}}});
    const double before = cpu_seconds(program.pid());
    call(url, "send_message", {{"conversationId", conv}, {"content", "Hello"}, {"provider", "lmstudio"}, {"model", "m"},
                               {"baseUrl", provider.base_url()}});
    if (!events.wait_for("chat-complete", {}, 600s)) {
      state.SkipWithError("the reply did not complete in time");
      return;
    }
    cpu = cpu_seconds(program.pid()) - before;
    peak_mb = static_cast<double>(status_kib(program.pid(), "VmHWM")) / 1024.0;
    program.stop(SIGTERM, 60s);
  }
  state.counters["program_cpu_s"] = cpu;
  state.counters["peak_MB"] = peak_mb;
}
// Each case before and after, next to each other.
BENCHMARK(BM_ProgramCpuOfLongReply)
    ->ArgNames({"MiB", "keys", "before"})
    ->Args({10, 1, 1})
    ->Args({10, 1, 0})
    ->Args({10, 50, 1})
    ->Args({10, 50, 0})
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_PeakResidentOfIndexRow)->ArgNames({"MiB"})->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace qm_reply_memory
