// The real program killed (SIGKILL: no exit handler runs) at moments of its first start, then
// started again on the same folders: the second start must end with the whole default seed
// under its stable ids, whatever the first one had written when it died.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ids/uuid.h"
#include "platform/process/child.h"
#include "src/db/sqlite/db.h"
#include "src/db/seed/default_prompts.h"
#include "tests/e2e/program.h"
#include "tests/support/temp_folder.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSeedNamespace = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr const char* kSelfUserId = "38464be0-e3fe-5905-90e5-be5ae4c57a94";
constexpr const char* kOllamaProviderId = "c2b609d4-40f7-593b-8f85-126265476d4a";

// The program, headless, on the folders under `root` (the same ones on every start).
proc::Child start(const fs::path& root) {
  proc::SpawnOptions o;
  o.argv = {program_path(), "--headless", "--port", "0"};
  o.env = {{"HOME", (root / "home").string()},
           {"XDG_DATA_HOME", (root / "data").string()},
           {"XDG_RUNTIME_DIR", root.string()},
           {"QUILLMERE_TEST_MOCK_KEYRING", "1"},
           {"NO_COLOR", "1"},
           {"PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"}};
  o.pipe_stdin = false;
  auto c = proc::Child::spawn(o);
  if (!c) throw std::runtime_error("cannot start the program: " + c.error());
  return std::move(*c);
}

// Reads the program's output until `marker` has appeared in it; false when the program ended
// or the time ran out first.
bool read_until(proc::Child& c, std::string& seen, const std::string& marker) {
  proc::CancellationToken token;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (seen.find(marker) == std::string::npos) {
    auto chunk = c.read(token, deadline);
    if (!chunk) return false;
    seen += chunk->data;
  }
  return true;
}

struct KillPoint {
  const char* after;  // a console line of the first start
  int delay_ms;       // how long after it the program is killed
};

// One first start killed at `point`, a second start to its end, and the seed it leaves.
void kill_then_restart(const KillPoint& point, const std::set<std::string>& prompt_ids) {
  SCOPED_TRACE(std::string(point.after) + " +" + std::to_string(point.delay_ms) + " ms");
  qm::test::TempFolder root;
  fs::create_directories(root.path() / "home");
  fs::create_directories(root.path() / "data");
  {
    proc::Child first = start(root.path());
    std::string seen;
    if (read_until(first, seen, point.after)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(point.delay_ms));
    } else {
      ADD_FAILURE() << "the first start never wrote \"" << point.after << "\":\n" << seen;
    }
    ::kill(-first.pid(), SIGKILL);
    proc::CancellationToken token;
    ASSERT_TRUE(first.wait(token, std::chrono::steady_clock::now() + 30s));
  }
  {
    proc::Child second = start(root.path());
    std::string seen;
    ASSERT_TRUE(read_until(second, seen, "QUILLMERE_HEADLESS_URL=")) << seen;
    ::kill(second.pid(), SIGTERM);
    proc::CancellationToken token;
    auto status = second.wait(token, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << seen;
  }

  auto db = db::Connection::open((root.path() / "data/app.quillmere.desktop/data.db").string(),
                                 db::ConnectOptions{.create = false});
  EXPECT_EQ(db->query_scalar<std::string>("SELECT group_concat(id) FROM users"), kSelfUserId);
  EXPECT_EQ(db->query_scalar<std::string>("SELECT group_concat(id) FROM providers"), kOllamaProviderId);
  std::set<std::string> ids;
  for (const auto& r : db->query("SELECT id FROM prompts WHERE deleted_at IS NULL"))
    ids.insert(r.get<std::string>(0));
  EXPECT_EQ(ids, prompt_ids);
  EXPECT_EQ(db->query_scalar<std::int64_t>("SELECT COUNT(*) FROM prompts"), 17);
  EXPECT_EQ(db->query_scalar<std::optional<std::string>>(
                "SELECT (SELECT value FROM settings WHERE key = 'default_permission_mode')"),
            std::optional<std::string>("auto"));
  EXPECT_EQ(db->query_scalar<std::int64_t>("SELECT COUNT(*) FROM model_parameter_presets WHERE deleted_at IS NULL"), 3);
  EXPECT_EQ(db->query_scalar<std::int64_t>("SELECT COUNT(*) FROM tools WHERE type = 'builtin' AND deleted_at IS NULL"), 10);
}

TEST(FirstStartKill, TheNextStartEndsWithTheWholeSeed) {
  const std::string minted = "Minted new master encryption key";
  const KillPoint points[] = {
      {"Migration to v11 completed", 0},
      {minted.c_str(), 0}, {minted.c_str(), 5}, {minted.c_str(), 10}, {minted.c_str(), 20},
      {minted.c_str(), 30}, {minted.c_str(), 40}, {minted.c_str(), 50},
      {"Creating default self user", 0},
      {"Seeding default prompts", 0},
      {"Created prompt: Philosopher", 0},
  };
  std::set<std::string> prompt_ids;
  for (const auto& p : seed::default_prompts())
    prompt_ids.insert(uuid_v5(kSeedNamespace, "quillmere.prompt." + std::string(p.name)));

  // The points are independent (each has its own folders): a few run side by side.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < std::size(points);) kill_then_restart(points[i], prompt_ids);
    });
  }
  for (auto& t : workers) t.join();
}

}  // namespace
}  // namespace qm::e2e
