// The gate as the agent's tool-call hook in front of the product's write tool, against a fake
// provider that asks for writes; the files on disk show which calls ran. The card arrives as
// "permission-requested", `resolve_permission` answers it, a session grant lets the next
// identical call run without a card, a refusal reaches the model as its text, and remembered
// grants are counted and cleared by their commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent-core/agent/agent.h"
#include "agent-core/providers/clients.h"
#include "agent-core/providers/openai_compat.h"
#include "src/commands/permissions/permissions.h"
#include "src/llm/permission/gate.h"
#include "src/llm/tools/file_change_tool_factories.h"
#include "src/llm/tools/web_fetch_tool.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/permissions/temp_home.h"

namespace qm::permission_test {
namespace {

using namespace qm::permission;
using nlohmann::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using namespace providers::testing::script;
using namespace std::chrono_literals;

Reply write_step(const std::string& id, const json& args) { return tool_step(tool_call(id, "write", args.dump())); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

commands::permissions::ResolvePermissionRequest decide_deny() { return {"", "deny", false}; }

// The interface's side: collects the events and answers each card from a script through the
// `resolve_permission` command.
class FakeInterface {
 public:
  FakeInterface(state::AppState& st, std::vector<commands::permissions::ResolvePermissionRequest> script)
      : st_(st), script_(std::move(script)), thread_([this] { answer_cards(); }) {}
  ~FakeInterface() {
    {
      std::lock_guard g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  EventSink sink() {
    return [this](std::string_view event, std::string payload) {
      std::lock_guard g(mu_);
      events_.emplace_back(std::string(event), json::parse(payload));
      cv_.notify_all();
    };
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard g(mu_);
    return events_;
  }
  std::vector<bool> answers() {
    std::lock_guard g(mu_);
    return answers_;
  }

 private:
  void answer_cards() {
    std::size_t seen = 0, next = 0;
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return done_ || seen < events_.size(); });
      if (seen >= events_.size()) return;
      auto [name, payload] = events_[seen++];
      if (name != "permission-requested") continue;
      // A card beyond the script is refused, so that a turn that asks more than expected ends.
      auto req = next < script_.size() ? script_[next++] : decide_deny();
      req.request_id = payload["request_id"];
      lock.unlock();
      auto ok = commands::permissions::resolve_permission(st_, req);
      lock.lock();
      answers_.push_back(ok && *ok);
    }
  }

  state::AppState& st_;
  std::vector<commands::permissions::ResolvePermissionRequest> script_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<bool> answers_;
  bool done_ = false;
  std::thread thread_;
};

commands::permissions::ResolvePermissionRequest decide(const std::string& decision, bool remember = false) {
  return {"", decision, remember};
}

struct Turn {
  TempHome home;
  state::AppState st;
  FakeProvider server;
  // The write tool as a turn builds it, with the conversation's project folder.
  agent::ToolHandle tool = [this] {
    llm::AgentConfig config;
    config.project_root = home.workspace();
    return llm::build_write_tool(config);
  }();

  Turn() {
    st.pending_permissions = std::make_shared<PendingPermissionRequests>();
    st.session_grants = std::make_shared<SessionPermissionGrants>();
  }

  std::shared_ptr<PermissionGate> gate(EventSink sink, std::optional<fs::path> grants_path = std::nullopt) {
    PermissionGate::Options o;
    o.conversation_id = "conv-1";
    o.remembered_grants_path = std::move(grants_path);
    o.environment.workspace = home.workspace();
    o.session_grants = st.session_grants;
    o.pending_requests = st.pending_permissions;
    o.events = std::move(sink);
    o.mode = GateMode::Ask;
    return std::make_shared<PermissionGate>(std::move(o));
  }

  agent::AgentRun run(const std::shared_ptr<PermissionGate>& g) {
    auto client = providers::build_openai_client(server.base_url() + "/v1", "sk-test", providers::build_http_client());
    auto model = std::make_shared<providers::OpenAiCompatModel>(*client, "m");
    auto agent = agent::AgentBuilder(model).tool(tool).hook(make_permission_hook(g)).build();
    return agent.run(providers::UserMessage{{providers::Text{"write it"}}}, {}, {}, [](const auto&) { return true; });
  }

  // The tool results the model received in the last request, in order.
  std::vector<std::string> tool_results() {
    std::vector<std::string> out;
    const json body = json::parse(server.last_request().body);
    for (const json& m : body["messages"])
      if (m["role"] == "tool") out.push_back(m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump());
    return out;
  }
};

std::size_t count_events(const std::vector<std::pair<std::string, json>>& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.first == name;
  return n;
}

TEST(CardFlow, OnceThenForTheSessionThenNoCard) {
  Turn t;
  const fs::path out = t.home.root() / "out.txt";
  auto write = [&](const std::string& content) { return json{{"content", content}, {"path", out.string()}}; };
  t.server.replies({write_step("c1", write("one")), write_step("c2", write("two")), write_step("c3", write("three")),
                    text_reply("done")});
  FakeInterface ui(t.st, {decide("allow-once"), decide("allow-session")});
  auto run = t.run(t.gate(ui.sink()));

  EXPECT_EQ(run.answer, "done");
  EXPECT_EQ(read_text(out), "three") << "every call ran, in order";
  const auto results = t.tool_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].starts_with("Created " + out.string() + " (1 lines, 3 bytes)")) << results[0];
  EXPECT_TRUE(results[2].starts_with("Wrote " + out.string() + " (1 lines, 5 bytes)")) << results[2];
  auto events = ui.events();
  ASSERT_EQ(count_events(events, "permission-requested"), 2u) << "the third call must run on the session grant";
  const json& card = events.front().second;
  EXPECT_EQ(card["conversation_id"], "conv-1");
  EXPECT_EQ(card["tier"], "write");
  EXPECT_EQ(card["tool_name"], "write");
  EXPECT_EQ(card["subject"], out.string());
  EXPECT_EQ(card["grant"], (json{{"kind", "tool"}, {"tool", "write"}}));
  EXPECT_TRUE(card["remember"].is_null()) << "no grants file, so nothing can be remembered";
  EXPECT_TRUE(card["warning"].is_null());
  EXPECT_TRUE(card["escape"].is_null());
  EXPECT_EQ(ui.answers(), (std::vector<bool>{true, true}));
  EXPECT_EQ(t.st.session_grants->copy("conv-1"), (GrantSet{"tool:write"}));
  EXPECT_EQ(t.st.pending_permissions->size(), 0u);
}

TEST(CardFlow, ARefusalReachesTheModelAsItsText) {
  Turn t;
  const fs::path out = t.home.root() / "out.txt";
  t.server.replies({write_step("c1", {{"content", "x"}, {"path", out.string()}}), text_reply("ok")});
  FakeInterface ui(t.st, {decide("deny")});
  t.run(t.gate(ui.sink()));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(t.tool_results(), std::vector<std::string>{"Permission denied: User denied this tool call"});
}

// The gate refuses before the tool is reached: the tool's own check would answer with a
// "Write error: " text instead.
TEST(CardFlow, ProtectedTargetIsRefusedWithoutACard) {
  Turn t;
  const fs::path target = "/etc/qm-card-flow-" + std::to_string(::getpid());
  t.server.replies({write_step("c1", {{"content", "x"}, {"path", target.string()}}), text_reply("ok")});
  FakeInterface ui(t.st, {});
  t.run(t.gate(ui.sink()));
  EXPECT_FALSE(fs::exists(target));
  std::error_code ignored;
  fs::remove(target, ignored);
  EXPECT_EQ(count_events(ui.events(), "permission-requested"), 0u);
  EXPECT_EQ(t.tool_results(), std::vector<std::string>{"Permission denied: Write blocked: protected system directory (" +
                                                       target.string() + ")"});
}

// An address the fetch tool never fetches gets no card (one would warn of a private address
// that is never reached): the tool's own refusal of its scheme is the answer, in every mode.
TEST(CardFlow, AFetchOfAnUnsupportedSchemeIsRefusedForItsSchemeWithoutACard) {
  Turn t;
  t.tool = llm::build_web_fetch_tool(llm::AgentConfig{});
  const std::string url = "file:///etc/passwd";
  t.server.replies({tool_step(tool_call("c1", "web_fetch", json{{"url", url}}.dump())), text_reply("ok")});
  FakeInterface ui(t.st, {});
  t.run(t.gate(ui.sink()));
  EXPECT_EQ(count_events(ui.events(), "permission-requested"), 0u);
  EXPECT_EQ(t.tool_results(), std::vector<std::string>{"Fetch failed for " + url + ": Unsupported URL scheme: file"});
}

TEST(CardFlow, RememberedGrantsAreCountedAndCleared) {
  Turn t;
  fs::path grants = t.home.root() / "data" / "permission_grants.db";
  fs::create_directories(t.home.root() / "outdir");
  const fs::path out = t.home.root() / "outdir" / "a.txt";
  auto write = [&](const std::string& content) { return json{{"content", content}, {"path", out.string()}}; };
  EXPECT_EQ(commands::permissions::count_permission_grants(grants), 0u);
  EXPECT_FALSE(fs::exists(grants)) << "counting creates no file";

  t.server.replies({write_step("c1", write("first")), write_step("c2", write("second")), text_reply("ok")});
  {
    FakeInterface ui(t.st, {decide("allow-once", true)});
    t.run(t.gate(ui.sink(), grants));
    auto events = ui.events();
    ASSERT_EQ(count_events(events, "permission-requested"), 1u) << "the remembered folder covers the second call";
    EXPECT_EQ(events.front().second["remember"],
              (json{{"dir", fs::canonical(t.home.root() / "outdir").string()}, {"kind", "directory"}, {"tool", "write"}}));
  }
  EXPECT_EQ(read_text(out), "second") << "both calls ran";
  EXPECT_EQ(commands::permissions::count_permission_grants(grants), 1u);
  EXPECT_EQ(commands::permissions::clear_permission_grants(grants), 1u);
  EXPECT_EQ(commands::permissions::count_permission_grants(grants), 0u);
  EXPECT_EQ(commands::permissions::count_permission_grants(std::nullopt), 0u);
}

TEST(CardFlow, AnAnswerIsTakenOnceAndNotAfterTheTurnStopped) {
  Turn t;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ids;
  auto gate = t.gate([&](std::string_view event, std::string payload) {
    if (event != "permission-requested") return;
    std::lock_guard g(mu);
    ids.push_back(json::parse(payload)["request_id"]);
    cv.notify_all();
  });
  auto wait_card = [&](std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return ids.size() >= n; });
  };
  const json args{{"path", (t.home.root() / "x.txt").string()}};

  // Answered twice: the first answer counts, the second changes nothing.
  rt::CancellationToken token;
  std::optional<PermissionCheckResult> first;
  std::thread a([&] { first = gate->check_tool_call("write", "c1", args, token); });
  ASSERT_TRUE(wait_card(1));
  EXPECT_EQ(commands::permissions::resolve_permission(t.st, {ids[0], "allow-once", false}), true);
  a.join();
  EXPECT_EQ(commands::permissions::resolve_permission(t.st, {ids[0], "deny", false}), false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->allowed());
  EXPECT_EQ(first->reason, "user: allow once");

  // An unknown decision is an error and leaves the card waiting; a stopped turn ends the wait.
  rt::CancellationToken stop;
  std::optional<PermissionCheckResult> second;
  std::thread b([&] { second = gate->check_tool_call("write", "c2", args, stop); });
  ASSERT_TRUE(wait_card(2));
  auto bad = commands::permissions::resolve_permission(t.st, {ids[1], "Allow-Once", false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown permission decision: Allow-Once");
  stop.cancel();
  b.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->denial, "Approval request cancelled");
  EXPECT_EQ(commands::permissions::resolve_permission(t.st, {ids[1], "allow-once", false}), false);
  EXPECT_TRUE(t.st.session_grants->copy("conv-1").empty());

  // The end of the turn closes whatever still waits and tells the interface.
  std::vector<std::string> resolved;
  std::optional<PermissionCheckResult> third;
  std::thread c([&] { third = gate->check_tool_call("write", "c3", args, rt::CancellationToken{}); });
  ASSERT_TRUE(wait_card(3));
  close_conversation_requests(*t.st.pending_permissions, "conv-1", [&](std::string_view event, std::string payload) {
    if (event == "permission-resolved") resolved.push_back(json::parse(payload)["request_id"]);
  });
  c.join();
  EXPECT_EQ(resolved, std::vector<std::string>{ids[2]});
  EXPECT_EQ(third->denial, "Approval request cancelled");
}

TEST(CardFlow, LogSummariesRedactCommandsAndUrls) {
  EXPECT_EQ(summarize_tool_arguments("bash", {{"command", "curl -H 'Authorization: Bearer sk-abc' x"}}),
            "[command redacted]");
  EXPECT_EQ(summarize_tool_arguments("web_fetch", {{"url", "https://x/?token=abc"}}), "[URL redacted]");
  std::string long_path = "/a/" + std::string(247, 'b');
  EXPECT_EQ(summarize_tool_arguments("read", {{"path", long_path}}),
            long_path.substr(0, 200) + "\u2026 (+50 chars)");
  EXPECT_EQ(summarize_tool_arguments("read", {{"path", "a  \n b"}}), "a b");
}

}  // namespace
}  // namespace qm::permission_test
