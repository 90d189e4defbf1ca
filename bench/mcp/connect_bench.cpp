// A cold connect to the reference MCP server (tools/mcp-peers) up to a connection whose tool,
// resource and template listings are done, then closed. Over stdio each iteration starts the
// server; over HTTP the server at QM_BENCH_MCP_URL is shared and each iteration opens (and
// ends) a session of its own. bench/mcp/connect_compare.sh runs the client library peer on
// the same server in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "agent-core/mcp/client.h"

namespace {

using namespace qm;

std::string everything_script() {
  return std::string(QM_SOURCE_DIR) + "/tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

// Connect, list everything, close; false (with the reason in `why`) when a step failed.
bool connect_and_list(const std::function<mcp::McpResult<mcp::McpClient>()>& connect, std::string& why) {
  auto client = connect();
  if (!client) {
    why = client.error().full();
    return false;
  }
  auto tools = mcp::list_server_tools(*client, "everything", {});
  auto listing = mcp::list_server_resources(*client, "everything", {});
  if (!tools || tools->empty() || listing.resources.empty() || listing.templates.empty()) {
    why = tools ? "a listing came back empty" : tools.error().full();
    return false;
  }
  benchmark::DoNotOptimize(tools->size() + listing.resources.size() + listing.templates.size());
  client->close();
  return true;
}

void BM_ColdConnectStdio(benchmark::State& state) {
  if (!std::filesystem::exists(everything_script())) return state.SkipWithError("run scripts/bootstrap first");
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  mcp::StdioLaunch l{{"node", everything_script(), "stdio"},
                     {{"PATH", path ? path : "/usr/bin:/bin"}, {"HOME", home ? home : "/tmp"}},
                     std::filesystem::temp_directory_path()};
  std::string why;
  for (auto _ : state) {
    if (!connect_and_list([&] { return mcp::connect_stdio(mcp::new_connection_builder("everything", nullptr), l, false, {}); }, why))
      return state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_ColdConnectStdio)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColdConnectHttp(benchmark::State& state) {
  const char* url = std::getenv("QM_BENCH_MCP_URL");
  if (!url) return state.SkipWithError("QM_BENCH_MCP_URL names no server (bench/mcp/connect_compare.sh starts one)");
  mcp::HttpEndpoint ep;
  ep.url = url;
  std::string why;
  for (auto _ : state) {
    if (!connect_and_list([&] { return mcp::connect_http(mcp::new_connection_builder("everything", nullptr), ep, false, {}); }, why))
      return state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_ColdConnectHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
