// The handshake over a real child: what initialize offers and announces, the protocol choice,
// the time limit and cancellation of the wait, the child's exact environment, and the end of
// its whole process group on close.

#include <signal.h>

#include <fstream>

#include "tests/mcp_client/fake_mcp.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using mcp::McpConnectionBuilder;

struct InitCase {
  const char* name;
  McpConnectionBuilder builder;
  bool prefer_newest;
  Json expected_params;
};

// The params are compared as a whole, so a capability announced without its provider fails the
// case. Preferring the newest changes nothing but protocolVersion, and the client version stays at
// 0.1.0 unless the builder sets one.
TEST(McpConnect, InitializeCarriesIdentityVersionAndOnlyTheAnnouncedCapabilities) {
  // The provider is given no folder, and roots must be announced all the same: having a provider
  // is what counts.
  auto roots = std::make_shared<RootsAt>(std::nullopt);
  const std::vector<InitCase> cases = {
      {"plain", mcp::new_connection_builder("s", nullptr), false,
       {{"protocolVersion", "2025-11-25"},
        {"capabilities", Json::object()},
        {"clientInfo", {{"name", "quillmere"}, {"version", "0.1.0"}}}}},
      {"version and roots", mcp::with_roots_provider(mcp::with_client_version(mcp::new_connection_builder("s", nullptr), "0.12.0"), roots),
       false,
       {{"protocolVersion", "2025-11-25"},
        {"capabilities", {{"roots", Json::object()}}},
        {"clientInfo", {{"name", "quillmere"}, {"version", "0.12.0"}}}}},
      {"newest preferred", mcp::new_connection_builder("s", nullptr), true,
       {{"protocolVersion", "2026-07-28"},
        {"capabilities", Json::object()},
        {"clientInfo", {{"name", "quillmere"}, {"version", "0.1.0"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMcp fake(Json::object());
    auto client = fake.connect_stdio(c.builder, c.prefer_newest);
    ASSERT_TRUE(client) << client.error().full();
    auto init = fake.received("initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["params"], c.expected_params);
    EXPECT_EQ(client->server_info().name, "fake");
    // This notification gets no reply, so the connection can be ready before the fake has recorded
    // it.
    EXPECT_TRUE(fake.wait_for("notifications/initialized"));
  }
}

TEST(McpConnect, ServerVersionMustBeOneTheClientSpeaks) {
  struct Case {
    const char* answered;
    bool prefer_newest;
    bool ok;
  };
  // The answer need not equal the offer: 2025-06-18 is accepted although 2025-11-25 was offered.
  // 2026-07-28 passes only when the client preferred it, and an unknown version fails either way.
  const std::vector<Case> cases = {
      {"2025-11-25", false, true},  {"2025-06-18", false, true},  {"2026-07-28", true, true},
      {"2026-07-28", false, false}, {"1999-01-01", false, false}, {"1999-01-01", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answered) + (c.prefer_newest ? " preferred" : ""));
    FakeMcp fake(Json{{"initialize", answer({{"protocolVersion", c.answered}, {"capabilities", Json::object()}})}});
    auto client = fake.connect_stdio(mcp::new_connection_builder("s", nullptr), c.prefer_newest);
    EXPECT_EQ(static_cast<bool>(client), c.ok);
    if (c.ok) {
      EXPECT_EQ(client->server_info().protocol_version, c.answered);
    } else {
      EXPECT_EQ(client.error().short_form(), "Failed to establish MCP connection via STDIO");
    }
  }
}

TEST(McpConnect, ServerThatNeverAnswersTheHandshakeFailsAtTheLimitOrOnCancel) {
  FakeMcp fake(Json{{"initialize", {{"never", true}}}});
  mcp::McpLimits limits;
  // Short enough to keep the test quick. The same 300 ms must turn up in the error text below.
  limits.handshake_timeout = 300ms;
  auto timed = fake.connect_stdio(mcp::with_limits(mcp::new_connection_builder("s", nullptr), limits));
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, mcp::McpError::Kind::Timeout);
  EXPECT_EQ(timed.error().full(), "Failed to establish MCP connection via STDIO: request timeout after 300ms: "
                                  "the server sent nothing in that time");

  rt::CancellationToken token;
  std::thread canceller([&] {
    // The fake has already recorded one initialize from the attempt that timed out, so the second
    // one belongs to the connection to be cancelled.
    fake.wait_for("initialize", 2);
    token.cancel();
  });
  auto cancelled = fake.connect_stdio(mcp::new_connection_builder("s", nullptr), false, token);
  // Joined before the assertion, because a failed ASSERT would otherwise destroy a running thread.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, mcp::McpError::Kind::Cancelled);
}

TEST(McpConnect, ChildGetsExactlyTheGivenEnvironmentAndFolder) {
  ::setenv("QM_MCP_TEST_LEAK", "must-not-pass", 1);
  FakeMcp fake(Json{{"methods", {{"qm/whoami", Json::array()}}}});
  mcp::StdioLaunch l = fake.launch();
  // Replaces the whole environment. The variable set in this process above is not listed, so it
  // must be missing in the child.
  l.env = {{"PATH", "/usr/bin:/bin"}, {"ONLY_THIS", "1"}};
  auto client = mcp::connect_stdio(mcp::new_connection_builder("s", nullptr), l, false, {});
  ASSERT_TRUE(client) << client.error().full();
  auto who = client->request("qm/whoami", Json::object(), {}, {});
  ASSERT_TRUE(who) << who.error().full();
  // Equality, not a lookup, so one inherited variable too many is enough to fail.
  EXPECT_EQ((*who)["env"], Json({{"PATH", "/usr/bin:/bin"}, {"ONLY_THIS", "1"}}));
  EXPECT_EQ((*who)["cwd"], fake.dir().str());
  ::unsetenv("QM_MCP_TEST_LEAK");
}

// Signal 0 sends nothing and only tests whether the process exists. It still succeeds for a
// process that has ended but was not yet reaped, hence the second check.
bool gone(int pid) { return ::kill(pid, 0) != 0 || qm::test::process_ended(pid); }

TEST(McpConnect, ClosingOrDroppingEndsTheWholeProcessGroup) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "last copy dropped" : "close()");
    FakeMcp fake(Json{{"methods", {{"qm/whoami", Json::array()}}}});
    // The command set below makes the shell the direct child and the fake its grandchild: $0 is
    // the fake's program and $@ its arguments. The trailing "exit 0" keeps the shell from
    // replacing itself with the fake. Ending just the direct child would therefore leave the
    // server running.
    mcp::StdioLaunch l = fake.launch();
    // A launcher that keeps running while the server it started serves (as npx does).
    l.argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; exit 0", qm::test::helper_program("fake_mcp_server"), "stdio", (fake.dir() / "script.json").string()};
    auto client = mcp::connect_stdio(mcp::new_connection_builder("s", nullptr), l, false, {});
    ASSERT_TRUE(client) << client.error().full();
    auto who = client->request("qm/whoami", Json::object(), {}, {});
    ASSERT_TRUE(who);
    // Reported by the server itself, so this is the grandchild's id and not the shell's.
    const int server_pid = (*who)["pid"].get<int>();
    // Without this check the final wait would also pass for a process that was never running.
    ASSERT_FALSE(gone(server_pid));
    if (drop) {
      // Overwriting the result destroys the client in it, the only copy in this test, without a
      // call to close().
      client = std::unexpected(mcp::McpError::make("dropped"));
    } else {
      client->close();
      EXPECT_TRUE(client->is_closed());
      auto after = client->request("ping", Json::object(), {}, {});
      EXPECT_FALSE(after);
    }
    EXPECT_TRUE(wait_until([&] { return gone(server_pid); }, 5s));
  }
}

TEST(McpConnect, StartFailureNamesTheCommandWithSecretsRedacted) {
  mcp::StdioLaunch l;
  l.argv = {"/nonexistent/mcp-server", "--api-key", "sk-abcdefghijklmnopqrstuvwxyz123456"};
  l.cwd = "/";
  auto client = mcp::connect_stdio(mcp::new_connection_builder("s", nullptr), l, false, {});
  ASSERT_FALSE(client);
  const std::string text = client.error().full();
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that it
  // begins with the command.
  EXPECT_EQ(client.error().short_form().rfind("Failed to create STDIO transport for: /nonexistent/mcp-server", 0), 0u)
      << text;
  // Searches the full text, not just the short form, as the details could repeat the arguments.
  EXPECT_EQ(text.find("sk-abcdefghijklmnopqrstuvwxyz123456"), std::string::npos) << text;
}

}  // namespace
}  // namespace qm::test
