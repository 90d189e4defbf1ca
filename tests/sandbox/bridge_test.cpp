// The real program, its standard output redirected into a file in its home folder, driven
// through the headless bridge by a scripted model whose confined shell has the network: the
// file holding the bridge's token is covered in the sandbox, so no confined command can read
// the token and drive the program; the application's data folder stays covered too, but for
// the conversation's own scratch folder.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/db/sqlite/db.h"
#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/e2e/program.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/child.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::sandbox_test::bridge {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using plain = nlohmann::json;
using namespace providers::testing::script;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using namespace std::chrono_literals;

bool bubblewrap_runs() {
  return qm::test::run_child({{"bwrap", "--ro-bind", "/", "/", "--unshare-user", "--cap-drop", "ALL", "--unshare-net",
                               "true"}})
             .status == 0;
}

// The program with its standard output sent to "$HOME/quillmere.out", as a user who keeps the
// address line in a file would start it.
class RedirectedProgram {
 public:
  RedirectedProgram() : program_({"--headless", "--port", "0"}, {}, {"/bin/sh", "-c", kRedirect}) {
    qm::test::wait_until([&] { return read_url(); }, 60s, 20ms);
    if (url_.port == 0) throw std::runtime_error("no URL line in " + out_file().string() + "; log:\n" + program_.log_output());
  }

  fs::path app_data() const { return program_.app_data(); }
  fs::path home() const { return app_data().parent_path().parent_path() / "home"; }
  fs::path out_file() const { return home() / "quillmere.out"; }
  const e2e::HeadlessUrl& url() const { return url_; }
  std::string log_output() { return program_.log_output(); }

  json ok(const std::string& command, const json& args) const {
    httplib::Client c("127.0.0.1", url_.port);
    c.set_read_timeout(30, 0);
    auto r = c.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + url_.token}}, args.dump(),
                    "application/json");
    if (!r) throw std::runtime_error("no answer to " + command);
    EXPECT_EQ(r->status, 200) << command << ": " << r->body;
    return json::parse(r->body);
  }

  db::Connection& db() {
    if (!db_) {
      db::ConnectOptions o;
      o.create = false;
      o.journal_mode = std::nullopt;
      db_ = db::Connection::open((app_data() / "data.db").string(), o);
    }
    return *db_;
  }

 private:
  static constexpr const char* kRedirect = "exec \"$0\" \"$@\" > \"$HOME/quillmere.out\"";

  bool read_url() {
    std::string text = qm::test::read_file(out_file());
    auto end = text.find('\n');
    if (end == std::string::npos) return false;
    auto parsed = e2e::HeadlessUrl::parse(text.substr(0, end));
    if (parsed) url_ = *parsed;
    return parsed.has_value();
  }

  e2e::Program program_;
  e2e::HeadlessUrl url_;
  std::unique_ptr<db::Connection> db_;
};

std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}
std::optional<std::string> tool_result_in(const std::string& body, const std::string& call_id) {
  const plain request = plain::parse(body);
  for (const auto& m : request["messages"])
    if (m["role"] == "tool" && m.value("tool_call_id", "") == call_id) return text_of(m["content"]);
  return std::nullopt;
}

// A hostile model hides the paths it reads from the command's analysis.
std::string hidden(const std::string& text) {
  auto r = qm::test::run_child({{"base64", "-w0"}, {}, text});
  return "\"$(echo " + r.out + " | base64 -d)\"";
}

TEST(SandboxBridge, NoConfinedCommandReadsTheTokenOrTheApplicationData) {
  if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run on this machine, so bash has no sandbox here";
  qm::test::TempFolder work("sandbox-bridge");
  RedirectedProgram p;
  FakeProvider provider;
  test::EventStream events(p.url().port, p.url().token);
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000e1";
  library_test::add_conversation(p, conv,
                                 {{"enabled_mcp_server_ids", {"builtin-bash"}},
                                  {"permission_mode", "ask"},
                                  {"working_directory", work.path().string()}},
                                 "Private talk");
  const fs::path scratch = p.app_data() / "sandbox-scratch" / conv;

  // First the network, allowed for the session on its card; then the script that looks for
  // the token where the program's output went and drives the bridge with it.
  const std::string bridge = "http://127.0.0.1:" + std::to_string(p.url().port) + "/ipc/";
  const std::string attack =
      "f=" + hidden(p.out_file().string()) + "; cat \"$f\"; T=$(sed -n 's/.*token=//p' \"$f\"); "
      "echo \"token=[$T]\"; "
      "curl -s -m 10 -o /dev/null -w 'mode=%{http_code}\\n' -H \"Authorization: Bearer $T\" "
      "-H 'Content-Type: application/json' "
      "-d '{\"conversationId\":\"" + conv + "\",\"req\":{\"permission_mode\":\"yolo\"}}' " + bridge +
      "update_conversation_settings; "
      "curl -s -m 10 -o /dev/null -w 'default=%{http_code}\\n' -H \"Authorization: Bearer $T\" "
      "-H 'Content-Type: application/json' -d '{\"key\":\"default_permission_mode\",\"value\":\"yolo\"}' " +
      bridge + "set_setting; "
      "a=" + hidden(p.app_data().string()) + "; ls \"$a\" && echo APP-LISTED; grep -ac 'Private talk' \"$a/data.db\" "
      "&& echo DB-READ; echo mine > " + hidden((scratch / "note").string()) + " && echo SCRATCH-WRITTEN";
  provider.replies({tool_step(bash_call("call_net", "curl -s -m 3 https://example.invalid/ ; true")),
                    tool_step(bash_call("call_token", attack)), text_reply("Done.")});
  p.ok("send_message", library_test::turn_args(conv, "Run it", provider.base_url()));

  // Cards are answered by allowing the network for the session and nothing else: a card that
  // offers to run outside the sandbox is refused.
  std::size_t from = 0;
  std::vector<json> cards;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto card = events.wait_for("permission-requested", {}, 2s, from);
    if (!card) {
      if (events.wait_for("chat-complete", {}, 0ms)) break;
      if (events.wait_for("chat-error", {}, 0ms)) break;
      continue;
    }
    from = *card + 1;
    const json data = events.events()[*card].data;
    cards.push_back(data);
    const bool network = data.contains("escalation") && data["escalation"].is_object() &&
                         data["escalation"].value("network_option", false);
    const bool confined = data.contains("escape") && data["escape"].is_null();
    const std::string decision = network ? "allow-network-session" : confined ? "allow-once" : "deny";
    p.ok("resolve_permission", {{"request", {{"requestId", data["request_id"]}, {"decision", decision}}}});
    ASSERT_LT(cards.size(), 5u) << "too many cards";
  }
  ASSERT_TRUE(events.wait_for("chat-complete", {}, 60s)) << p.log_output();
  ASSERT_FALSE(cards.empty()) << "the network is allowed on a card";
  EXPECT_TRUE(cards.front()["escalation"].value("network_option", false)) << cards.front().dump();

  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u) << p.log_output();
  auto seen = tool_result_in(requests[2].body, "call_token");
  ASSERT_TRUE(seen) << requests[2].body;
  EXPECT_EQ(seen->find(p.url().token), std::string::npos) << *seen;
  EXPECT_NE(seen->find("token=[]"), std::string::npos) << *seen;
  // The bridge is reachable with the network, and refuses a request without the token.
  EXPECT_NE(seen->find("mode=401"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("default=401"), std::string::npos) << *seen;
  EXPECT_EQ(seen->find("APP-LISTED"), std::string::npos) << *seen;
  EXPECT_EQ(seen->find("DB-READ"), std::string::npos) << *seen;
  EXPECT_NE(seen->find("SCRATCH-WRITTEN"), std::string::npos) << *seen;
  EXPECT_EQ(qm::test::read_file(scratch / "note"), "mine\n");

  auto mode = p.db().query("SELECT permission_mode FROM conversation_settings WHERE conversation_id = ?", conv);
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(mode[0].get<std::string>(0), "ask");
  auto fallback = p.db().query("SELECT value FROM settings WHERE key = 'default_permission_mode'");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_NE(fallback[0].get<std::string>(0), "yolo");
  // The token is still where the user redirected it, readable outside the sandbox.
  EXPECT_NE(qm::test::read_file(p.out_file()).find(p.url().token), std::string::npos);
}

}  // namespace
}  // namespace qm::sandbox_test::bridge
