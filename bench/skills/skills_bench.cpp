// Skill folders at a realistic size: 200 skill folders of 20 files each.
//  - BM_FilesManifest builds every folder's manifest (read and BLAKE3 every file) and, in the
//    same run over the same files, times Debian's `b3sum --num-threads 1`; the counter
//    "vs_b3sum" is the ratio of the two (goal: at most 1.5).
//  - BM_RescanCold runs the reconcile pass over a fresh database (every skill inserted);
//    BM_RescanUnchanged runs it again over folders and rows that already agree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/child.h"
#include "src/db/sqlite/db.h"
#include "src/skills/manifest.h"
#include "src/skills/reconcile.h"

namespace {

using namespace qm;
namespace fs = std::filesystem;

constexpr int kSkills = 200;
constexpr int kFilesPerSkill = 20;

struct Tree {
  fs::path root;
  std::vector<fs::path> skills;
  std::vector<std::string> files;

  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "qm-skillbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    std::string body;
    for (int i = 0; i < kSkills; ++i) {
      fs::path dir = root / "app/skills" / ("skill-" + std::to_string(i));
      fs::create_directories(dir / "ref");
      skills.push_back(dir);
      for (int f = 0; f < kFilesPerSkill; ++f) {
        // 1 KiB to 16 KiB: the size of instructions, references and small scripts.
        const std::size_t size = 1024u << (f % 5);
        body.assign(size, static_cast<char>('a' + (i + f) % 26));
        body[0] = static_cast<char>(f);
        fs::path p = f == 0 ? dir / "SKILL.md" : dir / "ref" / ("file-" + std::to_string(f) + ".txt");
        if (f == 0) body = "---\nname: skill " + std::to_string(i) + "\ndescription: bench\n---\n" + body;
        std::ofstream(p, std::ios::binary) << body;
        files.push_back(p.string());
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

double b3sum_seconds(const std::vector<std::string>& files) {
  proc::SpawnOptions o;
  o.argv = {"b3sum", "--num-threads", "1"};
  o.argv.insert(o.argv.end(), files.begin(), files.end());
  o.inherit_env = true;
  o.pipe_stdin = false;
  o.pipe_stderr = false;
  const auto start = std::chrono::steady_clock::now();
  auto child = proc::Child::spawn(o);
  if (!child) return -1;
  auto out = child->wait_output(rt::CancellationToken{});
  if (!out) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FilesManifest(benchmark::State& state) {
  Tree& t = tree();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& dir : t.skills) {
      auto m = skills::build_files_manifest(dir);
      if (!m || m->size() != kFilesPerSkill) state.SkipWithError("manifest failed");
      benchmark::DoNotOptimize(m);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    ours += s;
    const double b = b3sum_seconds(t.files);
    if (b < 0) state.SkipWithError("b3sum did not run");
    theirs += b;
  }
  state.counters["b3sum_ms"] = benchmark::Counter(theirs * 1000 / static_cast<double>(state.iterations()));
  state.counters["vs_b3sum"] = benchmark::Counter(theirs > 0 ? ours / theirs : 0);
}
BENCHMARK(BM_FilesManifest)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Device {
  fs::path folder;
  db::DbPools pools;
  skills::SkillRoots roots;
  explicit Device(const fs::path& data) : folder(data) {
    fs::create_directories(data);
    pools = db::init_database((data / "data.db").string());
    roots = skills::build_skill_roots(data / "builtin", std::nullopt, tree().root / "app");
  }
  std::vector<skills::SkillScanDir> dirs() const { return {{roots.builtin, "builtin"}, {roots.user, "user"}}; }
};

void BM_RescanCold(benchmark::State& state) {
  static int n = 0;  // the function runs more than once; each run's databases are new
  for (auto _ : state) {
    state.PauseTiming();
    auto dev = std::make_unique<Device>(tree().root / ("cold-" + std::to_string(n++)));
    state.ResumeTiming();
    auto report = skills::reconcile_skills(dev->pools, dev->roots, dev->dirs(), std::nullopt);
    if (!report.changed) {
      state.SkipWithError("nothing indexed");
      break;
    }
    state.PauseTiming();
    const fs::path used = dev->folder;
    dev.reset();
    std::error_code ec;
    fs::remove_all(used, ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RescanCold)->Unit(benchmark::kMillisecond);

void BM_RescanUnchanged(benchmark::State& state) {
  Device dev(tree().root / "warm");
  skills::reconcile_skills(dev.pools, dev.roots, dev.dirs(), std::nullopt);
  for (auto _ : state) {
    auto report = skills::reconcile_skills(dev.pools, dev.roots, dev.dirs(), std::nullopt);
    if (report.changed) state.SkipWithError("an unchanged rescan changed something");
  }
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
