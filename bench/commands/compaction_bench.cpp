// Compaction's costs: drawing an archive's eight frames when its row is first loaded, beside
// netpbm's pbmtext drawing the same page lines with the same 8x13 font piped to pnmtopng (the
// "ratio" counter is our time over theirs; the goal is at most 1); measuring and cutting a
// 10,000-message branch; and loading a chain of ten archive rows whose source text grew along
// the chain.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent-core/snapcompact/archive.h"
#include "agent-core/snapcompact/fonts.h"
#include "agent-core/snapcompact/text.h"
#include "src/chat/compaction/compaction.h"
#include "src/chat/compaction/compaction_archive.h"
#include "src/db/conversations/conversations.h"
#include "src/db/conversations/messages.h"
#include "src/db/sqlite/init.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProvider = "openai";  // the 8-by-22 cell layout, drawn with 8x13

std::string transcript(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i)
    out += "User: question " + std::to_string(i) + " about the build\n\nAssistant: the answer to question " +
           std::to_string(i) + " names a file, a function and the error it printed\n\n";
  return out;
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "qm-bench-compaction-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool run_shell(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

db::Compaction stored_row(const std::string& id, const std::string& text) {
  auto archive = snapcompact::build_snapcompact_archive(text, kProvider);
  db::Compaction row;
  row.id = id;
  row.method = "snapcompact";
  row.summary = "archived";
  if (archive) row.archive_json = snapcompact::to_json(snapcompact::without_frames(*archive));
  return row;
}

void BM_ColdArchiveLoadBesidePbmtext(benchmark::State& state) {
  TempFolder tmp;
  const std::string text = transcript(1 << 20);
  const db::Compaction row = stored_row("cold", text);
  const auto layout = snapcompact::choose_snapcompact_layout(kProvider, text);
  // The page lines the frames hold: the lines after the head page, one page per frame.
  const auto lines = snapcompact::wrap_snapcompact_lines(snapcompact::fold_snapcompact_text(text), layout.columns(),
                                                         false);
  const fs::path font = tmp.path / "8x13.bdf";
  std::ofstream(font) << snapcompact::embedded_bdf_text();
  std::vector<std::string> commands;
  for (std::size_t page = 0; page < snapcompact::kMaxFrames; ++page) {
    const fs::path page_file = tmp.path / ("page" + std::to_string(page) + ".txt");
    std::ofstream out(page_file);
    for (std::size_t r = 0; r < layout.rows(); ++r) {
      const std::size_t i = (page + 1) * layout.rows() + r;
      if (i < lines.size()) out << lines[i] << '\n';
    }
    commands.push_back("pbmtext -font " + font.string() + " -lspace " +
                       std::to_string(layout.cell_height - 13) + " -nomargins < " + page_file.string() +
                       " | pnmtopng > " + (tmp.path / ("page" + std::to_string(page) + ".png")).string());
  }
  if (!run_shell(commands.front())) {
    state.SkipWithError("pbmtext or pnmtopng is not available (Debian netpbm)");
    return;
  }
  double ours = 0, theirs = 0;
  std::size_t n = 0, frames = 0;
  for (auto _ : state) {
    db::Compaction fresh = row;
    fresh.id = "cold-" + std::to_string(n++);  // a row the cache has not seen
    auto t0 = Clock::now();
    auto archive = chat::load_compaction_archive(fresh);
    auto t1 = Clock::now();
    for (const auto& c : commands) run_shell(c);
    auto t2 = Clock::now();
    frames = archive ? archive->frames.size() : 0;
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    theirs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["ours_ms"] = ours / static_cast<double>(n);
  state.counters["pbmtext_ms"] = theirs / static_cast<double>(n);
  state.counters["ratio"] = ours / theirs;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ColdArchiveLoadBesidePbmtext)->Unit(benchmark::kMillisecond)->Iterations(5);

// A stored branch of 10,000 messages: reading it into the transcript, measuring and cutting.
void BM_MeasureAndCutBranch(benchmark::State& state) {
  setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
  TempFolder tmp;
  auto pools = db::init_database((tmp.path / "data.db").string());
  auto conn = pools.main->acquire();
  const std::string conv = db::insert_conversation(*conn, "", std::nullopt).id;
  {
    db::Transaction tx(*conn);
    std::string parent;
    for (int i = 0; i < state.range(0); ++i) {
      db::CreateMessageRequest r;
      r.conversation_id = conv;
      r.sender_type = i % 2 ? "assistant" : "user";
      r.content = std::string(400, static_cast<char>('a' + i % 26));
      if (!parent.empty()) r.parent_id = parent;
      parent = db::insert_message(*conn, r).id;
    }
    tx.commit();
  }
  for (auto _ : state) {
    auto entries = chat::build_compaction_transcript(*conn, db::load_branch_messages(*conn, conv, std::nullopt, std::nullopt));
    const auto total = chat::estimate_entries_tokens(entries);
    const auto cut = chat::find_cut_point(entries);
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(cut);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MeasureAndCutBranch)->Arg(10000)->Unit(benchmark::kMillisecond);

// Ten archive rows in a chain, each source text the previous one plus 100 KB; every load is
// cold (the rows are new to the cache), the way a start after many compactions finds them.
void BM_LoadChainOfTenArchives(benchmark::State& state) {
  std::vector<db::Compaction> chain;
  std::string source;
  for (int i = 0; i < 10; ++i) {
    db::Compaction previous;
    if (!chain.empty()) previous = chain.back();
    source = chat::merge_archive_source(chain.empty() ? std::nullopt : std::optional(previous), transcript(100 << 10));
    chain.push_back(stored_row("chain-" + std::to_string(i), source));
  }
  std::size_t round = 0;
  for (auto _ : state) {
    ++round;
    for (auto row : chain) {
      row.id += "-" + std::to_string(round);
      auto archive = chat::load_compaction_archive(row);
      benchmark::DoNotOptimize(archive);
    }
  }
  state.counters["last_source_MB"] = static_cast<double>(source.size()) / 1e6;
}
BENCHMARK(BM_LoadChainOfTenArchives)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
