// An OAuth-protected MCP endpoint (the loopback fake of tests/support) reached with a stored
// grant: the token is read from the row, decrypted and sent, the server is connected and its
// tools listed, and the session is dropped again. With QM_BENCH_OAUTH_PEER naming a work
// folder that holds sdk_oauth.mjs and the pinned client library, the library's client runs the
// same connect and listing against the same server in the same run, given the same access
// token in its request headers; the counters show its median and the ratio (ours / peer).
//
// The second benchmark starts 50 first uses of one server at once whose token is about to
// expire: the time until all are connected, and the token requests the fake saw (one).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/mcp/manager.h"
#include "src/mcp/oauth_grant.h"
#include "src/mcp/token_store.h"
#include "src/services/master_key.h"
#include "tests/support/fake_oauth.h"

namespace {

using namespace qm;

// The rows of one process in memory, written whole under one lock (what the database's
// transaction gives the real store).
class MemoryRows : public mcp::McpToolRowStore {
 public:
  void put(const catalog::ToolRecord& row) {
    std::lock_guard lk(mu_);
    rows_[row.id] = row;
  }
  std::expected<catalog::ToolRecord, std::string> load_tool(const std::string& id) override {
    std::lock_guard lk(mu_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return std::unexpected("Tool not found: " + id);
    return it->second;
  }
  std::expected<catalog::ToolRecord, std::string> persist(const std::string& id, const mcp::TokenUpdate& token,
                                                          const mcp::OAuthMetadata& metadata) override {
    std::lock_guard lk(mu_);
    auto it = rows_.find(id);
    if (it == rows_.end()) return std::unexpected("Tool not found: " + id);
    if (token.kind == mcp::TokenUpdate::Kind::Set) it->second.auth_token = token.encrypted;
    if (token.kind == mcp::TokenUpdate::Kind::Clear) it->second.auth_token.reset();
    auto config = mcp::read_mcp_config(*it->second.config);
    config.oauth_metadata = metadata;
    it->second.config = mcp::serialize_mcp_config(config);
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, catalog::ToolRecord> rows_;
};

void init_key() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::setenv("QUILLMERE_TEST_MOCK_KEYRING", "1", 1);
    services::init_encryption_key();
  });
}

// A row of the fake's endpoint holding a grant; `expires_in` from now.
catalog::ToolRecord granted_row(const test::FakeOAuth& fake, const std::string& access, const std::string& refresh,
                                std::int64_t expires_in) {
  mcp::McpConfig c;
  c.auth_type = mcp::McpAuthType::OAuth;
  mcp::OAuthMetadata m;
  m.authorization_server_url = fake.auth_origin();
  m.token_endpoint = fake.auth_origin() + "/token";
  m.client_id = "registered-client-1";
  m.token_expires_at = mcp::unix_now() + expires_in;
  m.is_authorized = true;
  c.oauth_metadata = m;
  catalog::ToolRecord row;
  row.id = "bench-server";
  row.name = "Protected";
  row.type = "mcp";
  row.endpoint = fake.endpoint();
  row.config = mcp::serialize_mcp_config(c);
  row.auth_token = *mcp::seal_token(mcp::StoredOAuthToken{access, refresh, fake.client_secret()});
  return row;
}

// The peer's median in milliseconds, or a negative number when it did not run.
double run_peer(const std::string& folder, int runs, const std::string& url, const std::string& token) {
  const std::string cmd = "cd '" + folder + "' && node sdk_oauth.mjs " + std::to_string(runs) + " '" + url + "' '" +
                          token + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) return -1;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.contains("median_ms")) return -1;
  return j["median_ms"].get<double>();
}

void BM_OAuthConnectAndList(benchmark::State& state) {
  init_key();
  test::FakeOAuth fake;
  // The fake honours this token as if a sign-in had issued it.
  const std::string access = "bench-access-token-2f9d61c0";
  fake.accept_token(access);
  auto rows = std::make_shared<MemoryRows>();
  auto row = granted_row(fake, access, "bench-refresh-token-77aa", 3600);
  rows->put(row);
  mcp::McpManager manager;
  manager.install_tool_row_store(rows);
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto conn = manager.ensure_connected(row, {});
    if (!conn || conn->tools.empty()) return state.SkipWithError(conn ? "no tools" : conn.error().full().c_str());
    manager.disconnect_server(row.id);
    conn->peer.close();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double ours = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["ours_median_ms"] = ours;
  if (const char* peer = std::getenv("QM_BENCH_OAUTH_PEER")) {
    const double theirs = run_peer(peer, std::max<int>(5, static_cast<int>(ms.size())), fake.endpoint(), access);
    if (theirs <= 0) return state.SkipWithError("the peer client did not run (see bench/mcp/oauth_compare.sh)");
    state.counters["peer_median_ms"] = theirs;
    state.counters["ratio"] = ours / theirs;
  }
}
BENCHMARK(BM_OAuthConnectAndList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FiftyFirstUsesOfAnExpiringGrant(benchmark::State& state) {
  init_key();
  double requests = 0, connected_total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Set up and torn down outside the timed part: the fake's end waits for its idle
    // keep-alive connections.
    auto fake = std::make_unique<test::FakeOAuth>();
    const std::string access = "bench-access-token-expiring", refresh = "bench-refresh-token-expiring";
    fake->accept_token(access, refresh);
    auto rows = std::make_shared<MemoryRows>();
    auto row = granted_row(*fake, access, refresh, 30);
    rows->put(row);
    auto manager = std::make_unique<mcp::McpManager>();
    manager->install_tool_row_store(rows);
    std::atomic<int> connected{0};
    state.ResumeTiming();

    std::vector<std::thread> users;
    for (int i = 0; i < 50; ++i)
      users.emplace_back([&] {
        if (manager->ensure_connected(row, {})) connected.fetch_add(1);
      });
    for (auto& t : users) t.join();

    state.PauseTiming();
    connected_total += connected.load();
    requests += static_cast<double>(fake->token_requests("refresh_token"));
    manager->disconnect_all();
    manager.reset();
    fake.reset();
    state.ResumeTiming();
  }
  // Per iteration: all 50 must connect, with one token request between them.
  state.counters["connected"] = benchmark::Counter(connected_total, benchmark::Counter::kAvgIterations);
  state.counters["token_requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FiftyFirstUsesOfAnExpiringGrant)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
