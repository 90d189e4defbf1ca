#pragma once
// Drives the scripted fake MCP server (tests/support/fake_mcp): writes its script, starts it
// over stdio through the client under test or as an HTTP server, and reads back what it
// received.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent-core/mcp/call.h"
#include "agent-core/mcp/client.h"
#include "platform/process/child.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"

namespace qm::test {

using mcp::Json;

class FakeMcp {
 public:
  explicit FakeMcp(Json script) : dir_("mcp-fake") {
    script["record"] = (dir_ / "record.jsonl").string();
    script_ = dir_.write("script.json", script.dump());
  }

  std::string record_path() const { return (dir_ / "record.jsonl").string(); }
  const TempFolder& dir() const { return dir_; }

  mcp::StdioLaunch launch() const {
    mcp::StdioLaunch l;
    l.argv = {qm::test::helper_program("fake_mcp_server"), "stdio", script_.string()};
    l.env = {{"PATH", "/usr/bin:/bin"}};
    l.cwd = dir_.path();
    return l;
  }

  mcp::McpResult<mcp::McpClient> connect_stdio(mcp::McpConnectionBuilder b, bool prefer_newest = false,
                                               const rt::CancellationToken& token = {}) const {
    return mcp::connect_stdio(std::move(b), launch(), prefer_newest, token);
  }

  // Starts the HTTP form; the endpoint's URL.
  std::string start_http() {
    proc::SpawnOptions o;
    o.argv = {qm::test::helper_program("fake_mcp_server"), "http", script_.string()};
    o.env = {{"PATH", "/usr/bin:/bin"}};
    o.pipe_stdin = false;
    o.pipe_stderr = false;
    auto c = proc::Child::spawn(o);
    if (!c) throw std::runtime_error(c.error());
    http_.emplace(std::move(*c));
    std::string out;
    rt::CancellationToken t;
    const auto deadline = rt::deadline_in(std::chrono::seconds(20));
    while (out.find('\n') == std::string::npos) {
      auto chunk = http_->read(t, deadline);
      if (!chunk) throw std::runtime_error("fake HTTP server did not start");
      out += chunk->data;
    }
    auto p = out.find("PORT=");
    return "http://127.0.0.1:" + std::to_string(std::stoi(out.substr(p + 5))) + "/mcp";
  }

  // Every message the fake received so far (over HTTP: {"http", "headers", "body"} entries).
  std::vector<Json> received() const;
  // Messages with this method, in order (over HTTP, read from the bodies).
  std::vector<Json> received(const std::string& method) const;
  // Waits until `count` messages of `method` arrived; false after the limit.
  bool wait_for(const std::string& method, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempFolder dir_;
  std::filesystem::path script_;
  std::optional<proc::Child> http_;
};

// A callback that counts tool-list changes and remembers when each came.
struct CountingCallback : mcp::McpNotificationCallback {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> calls;
  void on_tools_list_changed() override {
    std::lock_guard lock(mu);
    calls.push_back(std::chrono::steady_clock::now());
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
};

// A roots provider with a fixed answer.
struct RootsAt : mcp::McpRootsProvider {
  std::optional<std::filesystem::path> folder;
  explicit RootsAt(std::optional<std::filesystem::path> f) : folder(std::move(f)) {}
  std::optional<std::filesystem::path> root_folder() override { return folder; }
};

// A client of a fake scripted with `methods`, as a turn's calls see it: over its standard
// streams, or over HTTP, with `limits`, a roots provider at /home/u/proj and `elicitation`.
struct ConnectedFake {
  std::unique_ptr<FakeMcp> fake;
  mcp::McpClient client;
  mcp::McpToolConnection connection;
};
inline ConnectedFake connect_fake(Json methods, std::optional<mcp::McpCallLimits> limits = {},
                                  std::shared_ptr<mcp::McpElicitationHandler> elicitation = nullptr,
                                  bool over_http = false) {
  ConnectedFake c;
  c.fake = std::make_unique<FakeMcp>(Json{{"methods", std::move(methods)}});
  auto b = mcp::new_connection_builder("fake", nullptr);
  b = mcp::with_roots_provider(b, std::make_shared<RootsAt>(std::filesystem::path("/home/u/proj")));
  b.elicitation_handler = std::move(elicitation);
  mcp::McpResult<mcp::McpClient> client;
  if (over_http) {
    mcp::HttpEndpoint ep;
    ep.url = c.fake->start_http();
    client = mcp::connect_http(b, ep, false, {});
  } else {
    client = c.fake->connect_stdio(b);
  }
  if (!client) throw std::runtime_error(client.error().full());
  c.client = *client;
  c.connection = mcp::tool_connection(c.client, "fake", limits);
  return c;
}

// A result answer with `result`.
inline Json answer(Json result) { return Json{{"result", std::move(result)}}; }
// One tools/list page.
Json tools_page(std::size_t first, std::size_t count, std::optional<std::string> next);

}  // namespace qm::test
