// The container's blob collector over 100,000 blob names (listing and last-write times; no
// content is read) beside GNU find listing the same folder with the same age test, in one run,
// as a ratio; and an upload pass over 10,000 attachments whose blobs are all in the container.
//
// QM_BLOB_BENCH_NAMES sets the number of blob names (default 100000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent-core/sync_crypto/keys.h"
#include "src/blob_sync/before_sync.h"
#include "src/blob_sync/container_gc.h"
#include "src/db/schema/schema.h"
#include "src/db/sqlite/init.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sc = qm::sync_crypto;

struct Workspace {
  fs::path root;
  Workspace() {
    std::string tmpl = (fs::temp_directory_path() / "qm-blob-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

std::string hash_of(std::size_t i) { return sc::content_hash(std::to_string(i)); }

void touch(const fs::path& p, std::int64_t secs_ago) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  (void)!::write(fd, "sealed", 6);
  const timespec ts[2] = {{std::time(nullptr) - secs_ago, 0}, {std::time(nullptr) - secs_ago, 0}};
  ::futimens(fd, ts);
  ::close(fd);
}

std::shared_ptr<qm::db::Pool> database(const fs::path& path) {
  {
    auto c = qm::db::Connection::open(path.string());
    qm::db::schema::run_migrations(*c);
  }
  return qm::db::open_pool(path.string());
}

// A container whose "blobs" folder holds the names, each written a day ago: none is old enough
// to go, so every run lists and ages the same folder.
struct Container {
  Workspace ws;
  fs::path container = ws.root / "container";
  std::shared_ptr<qm::db::Pool> pool;
  std::size_t names = 100000;
  Container() {
    if (const char* env = std::getenv("QM_BLOB_BENCH_NAMES")) names = std::strtoul(env, nullptr, 10);
    fs::create_directories(container / "blobs");
    for (std::size_t i = 0; i < names; ++i) touch(container / "blobs" / hash_of(i), 86400);
    pool = database(ws.root / "data.db");
  }
};

Container& container() {
  static Container* c = new Container();
  return *c;
}

bool run_find(const fs::path& blobs) {
  // The same test as the collector's: regular files (links not followed) last written at least
  // 14 days (20,160 minutes) ago.
  const std::string dir = blobs.string();
  const char* argv[] = {"find", dir.c_str(), "-mindepth", "1", "-maxdepth", "1", "-type", "f", "-mmin", "+20160", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "find", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ContainerCollectorBesideFind(benchmark::State& state) {
  auto& c = container();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = qm::blob_sync::gc_container_blobs(*c.pool, c.container, qm::blob_sync::kContainerBlobMinAgeSecs);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || *r != 0) return state.SkipWithError("the collector removed or failed");
    if (!run_find(c.container / "blobs")) return state.SkipWithError("find failed");
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::milli>(t1 - t0).count();
    peer += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["names"] = static_cast<double>(c.names);
  state.counters["collector_ms"] = ours / static_cast<double>(state.iterations());
  state.counters["find_ms"] = peer / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours / peer;
}

// 10,000 live attachment rows whose blobs are all in the container: the pass reads the rows,
// confines each path and tests each blob's presence; it reads no file content.
void BM_UploadPassAllPresent(benchmark::State& state) {
  static Workspace ws;
  static std::shared_ptr<qm::db::Pool> pool;
  const fs::path container = ws.root / "container";
  const fs::path attachments = ws.root / "attachments";
  constexpr int kRows = 10000;
  if (!pool) {
    pool = database(ws.root / "data.db");
    fs::create_directories(container / "blobs");
    fs::create_directories(attachments / "files");
    auto conn = pool->acquire();
    conn->execute("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      const std::string h = hash_of(i);
      conn->execute(
          "INSERT INTO files (id, file_name, file_size, mime_type, storage_path, content_hash, created_at, updated_at) "
          "VALUES (?1, 'f', 6, 'text/plain', ?2, ?3, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
          "f" + std::to_string(i), "files/" + h + ".txt", h);
      touch(container / "blobs" / h, 0);
    }
    conn->execute("COMMIT");
  }
  sc::Key32 key{};
  for (auto _ : state) {
    auto r = qm::blob_sync::upload_attachment_blobs(*pool, container, attachments, key);
    if (!r || *r != 0) return state.SkipWithError("the pass uploaded or failed");
  }
  state.counters["rows"] = kRows;
}

}  // namespace

BENCHMARK(BM_ContainerCollectorBesideFind)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UploadPassAllPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
