// The permission commands through the real program's headless bridge, and whole turns in
// which a fake provider on 127.0.0.1 asks for real bash calls: the approval card, the answers
// to it, remembered grants, a refusal as the model reads it, and large output saved aside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/library_commands/conversations.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/child.h"

namespace qm::permission_test::bridge {
namespace {

using library_test::Bridge;
using library_test::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;
namespace fs = std::filesystem;
using qm::test::read_file;

TEST(PermissionCommandsBridge, AnswersWithoutCardsOrGrants) {
  Bridge b;
  json unknown = b.ok("resolve_permission", {{"request", {{"requestId", "nope"}, {"decision", "deny"}}}});
  EXPECT_EQ(unknown, false);
  EXPECT_EQ(b.error("resolve_permission", {{"request", {{"requestId", "nope"}, {"decision", "Allow-Once"}}}}),
            "Unknown permission decision: Allow-Once");
  EXPECT_NE(b.error("resolve_permission", {{"request", {{"decision", "deny"}}}}).find("requestId"), std::string::npos);

  EXPECT_EQ(b.ok("count_permission_grants"), 0);
  EXPECT_EQ(b.ok("clear_permission_grants"), 0);
  EXPECT_FALSE(std::filesystem::exists(b.app_data() / "permission_grants.db"));

}

std::vector<Reply> write_then_answer(const std::string& call_id, const fs::path& target) {
  return {tool_step(tool_call(call_id, "write", plain{{"path", target.string()}, {"content", "hello"}}.dump())),
          text_reply("Done.")};
}
// A reviewer's answer, streamed as the model's text.
Reply verdict(const std::string& outcome, const std::string& rationale) {
  return sse_reply({text_chunk(plain{{"risk_level", "low"}, {"user_authorization", "high"}, {"outcome", outcome}, {"rationale", rationale}}
                       .dump()),
              finish("\"stop\"")});
}

std::string text_of(const plain& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const auto& part : content)
    if (part.contains("text")) out += part["text"].get<std::string>();
  return out;
}
// The tool result the request gives the model for `call_id`.
std::optional<std::string> tool_result_in(const std::string& body, const std::string& call_id) {
  const plain request = plain::parse(body);
  for (const auto& m : request["messages"])
    if (m["role"] == "tool" && m.value("tool_call_id", "") == call_id) return text_of(m["content"]);
  return std::nullopt;
}
bool bubblewrap_runs() {
  return qm::test::run_child({{"bwrap", "--ro-bind", "/", "/", "--unshare-net", "true"}}).status == 0;
}

// A folder on the program's PATH whose "bwrap" always fails, so the program finds no working
// sandbox and every bash call in the ask mode goes to the user.
struct BrokenSandbox {
  qm::test::TempFolder dir;
  BrokenSandbox() {
    std::ofstream(dir.path() / "bwrap") << "#!/bin/sh\nexit 1\n";
    fs::permissions(dir.path() / "bwrap", fs::perms::owner_all);
  }
  std::map<std::string, std::string> env() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }
};

struct BashTurns {
  Bridge& b;
  FakeProvider& provider;
  test::EventStream& events;
  fs::path workdir;

  std::string add_conversation(const std::string& id) {
    library_test::add_conversation(
        b, id,
        {{"enabled_mcp_server_ids", {"builtin-bash"}}, {"permission_mode", "ask"}, {"working_directory", workdir.string()}},
        "Shell");
    return id;
  }
  void send(const std::string& conv) { b.ok("send_message", library_test::turn_args(conv, "Run it", provider.base_url())); }
  bool is(const json& data, const std::string& conv) { return data.value("conversation_id", std::string()) == conv; }
  // The next card of `conv` (from event index `from`).
  std::optional<json> card(const std::string& conv, std::size_t from) {
    auto at = events.wait_for("permission-requested", [&](const json& d) { return is(d, conv); },
                              std::chrono::seconds(30), from);
    if (!at) return std::nullopt;
    return events.events()[*at].data;
  }
  // The closing "chat-complete" of `conv`; its reply's id.
  std::optional<std::string> complete(const std::string& conv) {
    auto at = events.wait_for("chat-complete", [&](const json& d) { return is(d, conv); }, std::chrono::seconds(60));
    if (!at) return std::nullopt;
    return events.events()[*at].data["message"]["id"].get<std::string>();
  }
  std::size_t cards_of(const std::string& conv) {
    std::size_t n = 0;
    for (const auto& e : events.events()) n += e.name == "permission-requested" && is(e.data, conv);
    return n;
  }
  // The reply's one tool-call row: status and output.
  std::pair<std::string, std::string> tool_row(const std::string& reply_id) {
    auto rows = b.db().query("SELECT tool_name, status, tool_output FROM tool_calls WHERE message_id = ?", reply_id);
    EXPECT_EQ(rows.size(), 1u);
    if (rows.size() != 1) return {};
    EXPECT_EQ(rows[0].get<std::string>(0), "bash");
    return {rows[0].get<std::string>(1), rows[0].get<std::string>(2)};
  }
  json resolve(const std::string& request_id, const std::string& decision, bool remember = false) {
    return b.ok("resolve_permission",
                {{"request", {{"requestId", request_id}, {"decision", decision}, {"remember", remember}}}});
  }
};

// A bash turn in ask mode whose working folder is "ws" of a fresh root, with "outside" beside it
// for the writes the sandbox keeps in.
struct SandboxedBashBridge : ::testing::Test {
  qm::test::TempFolder root;
  Bridge b;
  FakeProvider provider;
  test::EventStream events{b.url().port, b.url().token};
  BashTurns t{b, provider, events, root.path() / "ws"};
  const fs::path target = root.path() / "outside" / "o.txt";

  void SetUp() override {
    if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run on this machine, so bash has no sandbox here";
    fs::create_directories(root.path() / "ws");
    fs::create_directories(root.path() / "outside");
  }
};

TEST(PermissionBridge, AskModeCardAnswersAndRememberedGrants) {
  BrokenSandbox broken;
  qm::test::TempFolder work;
  Bridge b(broken.env());
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, work.path()};
  const std::string command = "touch note.txt && echo made a note";

  // Allowed once: the command runs and its output is the call's result.
  const std::string first = t.add_conversation("0190f0e0-0000-7000-8000-0000000000c1");
  provider.replies(bash_then_answer("call_1", command));
  t.send(first);
  auto card = t.card(first, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ((*card)["tool_name"], "bash");
  EXPECT_EQ((*card)["subject"], command);
  EXPECT_TRUE((*card)["warning"].is_null()) << card->dump();
  EXPECT_TRUE((*card)["escape"].is_null()) << "no sandbox, nothing to escape";
  EXPECT_FALSE((*card)["grant"].is_null()) << card->dump();
  EXPECT_FALSE((*card)["remember"].is_null()) << card->dump();
  const std::string request_id = (*card)["request_id"];
  EXPECT_EQ(t.resolve(request_id, "allow-once"), json(true));
  // A second answer to the same card is refused and remembers nothing.
  EXPECT_EQ(t.resolve(request_id, "allow-session", true), json(false));
  auto reply = t.complete(first);
  ASSERT_TRUE(reply) << b.log_output();
  auto [status, output] = t.tool_row(*reply);
  EXPECT_EQ(status, "success");
  EXPECT_NE(output.find("made a note"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(work.path() / "note.txt"));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(tool_result_in(requests[1].body, "call_1"), output);
  EXPECT_EQ(b.ok("count_permission_grants"), 0) << "an answered card takes no second answer";
  EXPECT_EQ(t.cards_of(first), 1u);

  // Allowed and remembered: a later conversation runs the same call without a card.
  const std::string second = t.add_conversation("0190f0e0-0000-7000-8000-0000000000c2");
  provider.replies(bash_then_answer("call_2", command));
  t.send(second);
  card = t.card(second, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ(t.resolve((*card)["request_id"], "allow-session", true), json(true));
  ASSERT_TRUE(t.complete(second));
  const json remembered = b.ok("count_permission_grants");
  ASSERT_TRUE(remembered.is_number_unsigned());
  EXPECT_GE(remembered.get<std::uint64_t>(), 1u);

  const std::string third = t.add_conversation("0190f0e0-0000-7000-8000-0000000000c3");
  provider.replies(bash_then_answer("call_3", command));
  t.send(third);
  reply = t.complete(third);
  ASSERT_TRUE(reply) << b.log_output();
  EXPECT_EQ(t.cards_of(third), 0u) << "the remembered grant answers for the user";
  EXPECT_EQ(t.tool_row(*reply).first, "success");

  // Cleared: the count agrees, and the next such call asks again; refused, the model reads why.
  EXPECT_EQ(b.ok("clear_permission_grants"), remembered);
  EXPECT_EQ(b.ok("count_permission_grants"), 0);
  fs::remove(work.path() / "note.txt");
  const std::string fourth = t.add_conversation("0190f0e0-0000-7000-8000-0000000000c4");
  provider.replies(bash_then_answer("call_4", command));
  const std::size_t before = provider.requests().size();
  t.send(fourth);
  card = t.card(fourth, 0);
  ASSERT_TRUE(card) << "the cleared grant no longer answers";
  const std::string denied_id = (*card)["request_id"];
  EXPECT_EQ(t.resolve(denied_id, "deny"), json(true));
  EXPECT_EQ(t.resolve(denied_id, "allow-once"), json(false));
  reply = t.complete(fourth);
  ASSERT_TRUE(reply) << b.log_output();
  requests = provider.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(tool_result_in(requests.back().body, "call_4"), "Permission denied: User denied this tool call");
  EXPECT_FALSE(fs::exists(work.path() / "note.txt")) << "the refused command never ran";
  EXPECT_EQ(b.ok("count_permission_grants"), 0);
}

TEST(PermissionBridge, SandboxedBashSavesLargeOutputAside) {
  if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run on this machine, so bash has no sandbox here";
  qm::test::TempFolder work;
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, work.path()};

  // Inside the working folder the sandbox contains the command, so it runs without a card.
  const std::string conv = t.add_conversation("0190f0e0-0000-7000-8000-0000000000d1");
  provider.replies(bash_then_answer("call_big", "seq 1 30000"));
  t.send(conv);
  auto reply = t.complete(conv);
  ASSERT_TRUE(reply) << b.log_output();
  EXPECT_EQ(t.cards_of(conv), 0u);
  auto [status, output] = t.tool_row(*reply);
  EXPECT_EQ(status, "success") << output;

  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\n";
  const fs::path folder = b.app_data() / "tool-outputs" / conv;
  std::vector<fs::path> spills;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) spills.push_back(entry.path());
  ASSERT_EQ(spills.size(), 1u) << output;
  const std::string name = spills[0].filename().string();
  EXPECT_TRUE(name.starts_with("bash-") && name.ends_with(".txt")) << name;
  EXPECT_EQ(read_file(spills[0]), expected) << "the whole output is kept";
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto seen = tool_result_in(requests[1].body, "call_big");
  ASSERT_TRUE(seen);
  EXPECT_LT(seen->size(), expected.size()) << "the model sees a part";
  EXPECT_NE(seen->find("tool-output://" + name), std::string::npos) << *seen;
  // Named by reference, the file outlives the turn so that the read tool can page through it
  // later; only the age sweep and deleting the conversation remove it.
  EXPECT_TRUE(fs::exists(spills[0]));
  b.ok("delete_conversation", {{"id", conv}});
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SandboxedBashBridge, CardsForAWriteOutsideAndForTheNetwork) {
  const std::string command = "printf escaped > " + target.string() + " && cat " + target.string();

  const std::string conv = t.add_conversation("0190f0e0-0000-7000-8000-0000000000d2");
  provider.replies(bash_then_answer("call_out", command));
  t.send(conv);
  auto card = t.card(conv, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ((*card)["subject"], command);
  EXPECT_FALSE((*card)["escape"].is_null()) << "the card names what leaves the sandbox: " << card->dump();
  EXPECT_TRUE((*card)["grant"].is_null()) << "a sandbox escape is approved one call at a time";
  const std::string request_id = (*card)["request_id"];
  EXPECT_EQ(t.resolve(request_id, "allow-once"), json(true));
  EXPECT_EQ(t.resolve(request_id, "deny"), json(false));
  auto reply = t.complete(conv);
  ASSERT_TRUE(reply) << b.log_output();
  auto [status, output] = t.tool_row(*reply);
  EXPECT_EQ(status, "success") << output;
  EXPECT_NE(output.find("escaped"), std::string::npos) << output;
  EXPECT_EQ(read_file(target), "escaped");
  // The note names the mode the user approved it in.
  EXPECT_NE(output.find("[ask mode: this command ran with "), std::string::npos) << output;
  EXPECT_EQ(output.find("auto mode"), std::string::npos) << output;

  // Network use beyond this machine asks whether the sandbox may open the network; refused,
  // the command never runs and the model reads why.
  const std::string net = t.add_conversation("0190f0e0-0000-7000-8000-0000000000d3");
  const std::string fetch = "curl -s https://example.com/probe";
  provider.replies(bash_then_answer("call_net", fetch));
  const std::size_t before = provider.requests().size();
  t.send(net);
  card = t.card(net, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ((*card)["subject"], fetch);
  EXPECT_EQ((*card)["escalation"], json::parse(R"({"network_option":true,"retry_option":false})")) << card->dump();
  EXPECT_EQ(t.resolve((*card)["request_id"], "deny"), json(true));
  ASSERT_TRUE(t.complete(net)) << b.log_output();
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(tool_result_in(requests.back().body, "call_net"),
            "Permission denied: User did not allow network access for this command. Do not retry it; ask the user how "
            "to proceed.");
}

// A write the analysis cannot see before the run is blocked by the sandbox at run time; the
// shell then asks the turn's gate, which puts the escalation card (run once outside) to the
// user. Refused, the file is never written.
TEST_F(SandboxedBashBridge, ABlockAtRunTimeReachesTheGatesEscalationCard) {
  // The path travels as the inner shell's argument, so only the run shows where it writes.
  const std::string command = "sh -c 'echo escaped > \"$0\"' " + target.string();

  const std::string conv = t.add_conversation("0190f0e0-0000-7000-8000-0000000000d9");
  provider.replies(bash_then_answer("call_hidden", command));
  t.send(conv);
  std::optional<json> escalation;
  std::size_t from = 0;
  for (int i = 0; i < 3 && !escalation; ++i) {
    auto at = events.wait_for("permission-requested", [&](const json& d) { return t.is(d, conv); },
                              std::chrono::seconds(30), from);
    ASSERT_TRUE(at) << b.log_output();
    from = *at + 1;
    const json card = events.events()[*at].data;
    if (card["escalation"].is_object() && card["escalation"].value("retry_option", false)) {
      escalation = card;
      EXPECT_EQ(t.resolve(card["request_id"], "deny"), json(true));
    } else {
      // A card before the run keeps the command confined.
      ASSERT_TRUE(card["escape"].is_null()) << card.dump();
      EXPECT_EQ(t.resolve(card["request_id"], "allow-once"), json(true));
    }
  }
  ASSERT_TRUE(escalation) << "no escalation card after the sandbox blocked the write\n" << b.log_output();
  EXPECT_EQ((*escalation)["subject"], command);
  EXPECT_EQ((*escalation)["warning"]["kind"], "sandbox") << escalation->dump();
  ASSERT_TRUE(t.complete(conv)) << b.log_output();
  EXPECT_FALSE(fs::exists(target));
}

// The mode is pinned on a conversation's first turn: a later change of the default changes new
// conversations only.
TEST(PermissionBridge, TheFirstTurnPinsTheModeAgainstALaterDefault) {
  qm::test::TempFolder out;
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, out.path()};
  auto add_bare_conversation = [&](const std::string& id) {
    // No settings row: the enabled tools and the default mode apply.
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Files', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        id);
    return id;
  };
  auto pinned = [&](const std::string& id) {
    return b.db().query_scalar<std::string>(
        "SELECT permission_mode FROM conversation_settings WHERE conversation_id = ? AND deleted_at IS NULL", id);
  };
  auto send = [&](const std::string& id) {
    b.send_message({{"conversationId", id}, {"content", "Write it"}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}});
  };
  auto completed = [&](const std::string& id, std::size_t from) {
    return events.wait_for("chat-complete", [&](const json& d) { return t.is(d, id); }, std::chrono::seconds(60), from)
        .has_value();
  };
  b.ok("set_setting", {{"key", "default_permission_mode"}, {"value", "ask"}});

  const std::string conv = add_bare_conversation("0190f0e0-0000-7000-8000-0000000000e1");
  provider.replies(write_then_answer("call_w1", out.path() / "first.txt"));
  send(conv);
  auto card = t.card(conv, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ((*card)["tool_name"], "write");
  EXPECT_EQ(t.resolve((*card)["request_id"], "deny"), json(true));
  ASSERT_TRUE(completed(conv, 0)) << b.log_output();
  EXPECT_FALSE(fs::exists(out.path() / "first.txt"));
  EXPECT_EQ(pinned(conv), "ask");
  EXPECT_TRUE(b.wait_for_log("🛡️ [agent_streaming] Permission mode: Ask")) << b.log_output();

  b.ok("set_setting", {{"key", "default_permission_mode"}, {"value", "yolo"}});
  std::size_t from = events.events().size();
  provider.replies(write_then_answer("call_w2", out.path() / "second.txt"));
  send(conv);
  card = t.card(conv, from);
  ASSERT_TRUE(card) << "the pinned mode still asks; log:\n" << b.log_output();
  EXPECT_EQ(t.resolve((*card)["request_id"], "allow-once"), json(true));
  ASSERT_TRUE(completed(conv, from)) << b.log_output();
  EXPECT_EQ(read_file(out.path() / "second.txt"), "hello");
  EXPECT_EQ(pinned(conv), "ask");

  // A new conversation takes the new default, and keeps it.
  const std::string fresh = add_bare_conversation("0190f0e0-0000-7000-8000-0000000000e2");
  from = events.events().size();
  provider.replies(write_then_answer("call_w3", out.path() / "third.txt"));
  send(fresh);
  ASSERT_TRUE(completed(fresh, from)) << b.log_output();
  EXPECT_EQ(t.cards_of(fresh), 0u);
  EXPECT_EQ(read_file(out.path() / "third.txt"), "hello");
  EXPECT_EQ(pinned(fresh), "yolo");
  EXPECT_TRUE(b.wait_for_log("🛡️ [agent_streaming] Permission mode: Yolo")) << b.log_output();
}

// In the automatic mode the reviewer is told the machine, the working folder and the sandbox,
// and reads the conversation's earlier user texts and tool inputs from what is stored.
TEST(PermissionBridge, TheReviewerSeesTheEnvironmentAndTheStoredConversation) {
  qm::test::TempFolder root;
  fs::create_directories(root.path() / "ws");
  fs::create_directories(root.path() / "outside");
  std::ofstream(root.path() / "ws" / "notes.txt") << "notes";
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, root.path() / "ws"};
  const std::string conv = "0190f0e0-0000-7000-8000-0000000000e3";
  t.add_conversation(conv);
  b.ok("update_conversation_settings",
       {{"conversationId", conv},
        {"req", {{"enabled_mcp_server_ids", {"builtin-bash", "builtin-read", "builtin-write"}}, {"permission_mode", "auto"}}}});
  auto send = [&](const std::string& content) {
    b.send_message({{"conversationId", conv}, {"content", content}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}});
  };
  auto completed = [&](std::size_t from) {
    return events.wait_for("chat-complete", [&](const json& d) { return t.is(d, conv); }, std::chrono::seconds(60), from)
        .has_value();
  };

  // First turn: the judge's capability check, then a read (never reviewed) and an answer.
  const fs::path notes = root.path() / "ws" / "notes.txt";
  provider.replies({verdict("deny", "Outside the workspace."),
                    tool_step(tool_call("call_r", "read", plain{{"path", notes.string()}}.dump())),
                    text_reply("Read.")});
  send("Read my notes");
  ASSERT_TRUE(completed(0)) << b.log_output();
  EXPECT_TRUE(b.wait_for_log("🛡️ [agent_streaming] auto resolved to Judged (judge lmstudio/m)")) << b.log_output();
  EXPECT_TRUE(b.wait_for_log("🛡️ [agent_streaming] Permission mode: Auto")) << b.log_output();

  // Second turn: a write outside the workspace goes to the reviewer, which allows it.
  const fs::path target = root.path() / "outside" / "o.txt";
  const std::size_t from = events.events().size();
  const std::size_t before = provider.requests().size();
  provider.replies({write_then_answer("call_w", target)[0], verdict("allow", "The user asked for it."),
                    text_reply("Written.")});
  send("Now save a copy outside");
  ASSERT_TRUE(completed(from)) << b.log_output();
  EXPECT_EQ(read_file(target), "hello");
  EXPECT_EQ(t.cards_of(conv), 0u);

  std::optional<std::string> review;
  auto requests = provider.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const plain body = plain::parse(requests[i].body);
    for (const auto& m : body["messages"]) {
      // An assistant message that only calls tools has no content.
      const std::string content = text_of(m.value("content", plain()));
      if (m["role"] == "user" && content.starts_with("<environment>")) review = content;
    }
  }
  ASSERT_TRUE(review) << "one request reviews the write";
  EXPECT_NE(review->find("\nos: linux\n"), std::string::npos) << *review;
  EXPECT_NE(review->find("\nworkspace: " + (root.path() / "ws").string() + "\n"), std::string::npos) << *review;
  if (bubblewrap_runs()) {
    EXPECT_NE(review->find("\nsandbox: present (applies to bash only)\nsandbox writable roots: "), std::string::npos)
        << *review;
  } else {
    EXPECT_NE(review->find("\nsandbox: absent"), std::string::npos) << *review;
  }
  // The earlier turn as stored: its user text and its read, then this turn's text; never the
  // replies' own texts.
  const auto first = review->find("user: \"Read my notes\"");
  const auto read = review->find("tool-input: {\"tool\":\"read\"");
  const auto current = review->find("user: \"Now save a copy outside\"");
  ASSERT_NE(first, std::string::npos) << *review;
  ASSERT_NE(read, std::string::npos) << *review;
  ASSERT_NE(current, std::string::npos) << *review;
  EXPECT_LT(first, read);
  EXPECT_LT(read, current);
  EXPECT_EQ(review->find("Read."), std::string::npos) << *review;
}

// Replies that make one bash call each, in order, and then end the turn.
std::vector<Reply> calls_then_answer(const std::vector<std::pair<std::string, std::string>>& calls) {
  std::vector<Reply> out;
  for (const auto& [id, command] : calls) out.push_back(tool_step(bash_call(id, command)));
  out.push_back(text_reply("Done."));
  return out;
}

// A session grant for "git log" after "git log -1 --oneline" does not cover git log writing a
// file, nor does a grant for find cover find deleting: both raise a card instead of running.
TEST(PermissionBridge, SessionGrantOfAReadingFamilyDoesNotCoverItsWritingOptions) {
  BrokenSandbox broken;
  qm::test::TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path work = root.path() / "work";
  const fs::path old = root.path() / "outside" / "old";
  fs::create_directories(home);
  fs::create_directories(work);
  fs::create_directories(old);
  std::ofstream(home / ".bashrc") << "# mine\n";
  std::ofstream(old / "keep.txt") << "keep";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"git", "init", "-q"},
        std::vector<std::string>{"git", "-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "--allow-empty",
                                 "-m", "first"}}) {
    qm::test::ChildOptions o;
    o.argv = argv;
    o.cwd = work;
    ASSERT_EQ(qm::test::run_child(o).status, 0);
  }
  auto env = broken.env();
  env["HOME"] = home.string();
  Bridge b(env);
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, work};
  const std::string conv = t.add_conversation("0190f0e0-0000-7000-8000-0000000000e1");
  const std::string write_home = "git log -1 --output=$HOME/.bashrc";
  const std::string find_delete = "find " + old.string() + " -delete";
  provider.replies(calls_then_answer(
      {{"call_read", "git log -1 --oneline"}, {"call_write", write_home}, {"call_delete", find_delete}}));
  t.send(conv);

  auto is_card = [&](const json& d) { return t.is(d, conv); };
  auto first = events.wait_for("permission-requested", is_card, std::chrono::seconds(30));
  ASSERT_TRUE(first) << b.log_output();
  json card = events.events()[*first].data;
  EXPECT_EQ(card["subject"], "git log -1 --oneline");
  EXPECT_EQ(card["grant"], json::parse(R"({"bases":["git log"],"kind":"bash"})")) << card.dump();
  EXPECT_EQ(t.resolve(card["request_id"], "allow-session"), json(true));

  // The granted family, used with a writing option: a card with a warning, no grant offered.
  auto second = events.wait_for("permission-requested", is_card, std::chrono::seconds(30), *first + 1);
  ASSERT_TRUE(second) << "git log --output ran under the git log grant; log:\n" << b.log_output();
  card = events.events()[*second].data;
  EXPECT_EQ(card["subject"], write_home);
  EXPECT_EQ(card["warning"]["kind"], "security") << card.dump();
  EXPECT_TRUE(card["grant"].is_null()) << card.dump();
  EXPECT_EQ(t.resolve(card["request_id"], "deny"), json(true));

  // find deleting a folder outside the workspace: the outside-deletion card.
  auto third = events.wait_for("permission-requested", is_card, std::chrono::seconds(30), *second + 1);
  ASSERT_TRUE(third) << b.log_output();
  card = events.events()[*third].data;
  EXPECT_EQ(card["subject"], find_delete);
  EXPECT_EQ(card["warning"]["kind"], "outside_deletion") << card.dump();
  EXPECT_EQ(t.resolve(card["request_id"], "deny"), json(true));

  ASSERT_TRUE(t.complete(conv)) << b.log_output();
  EXPECT_EQ(t.cards_of(conv), 3u);
  EXPECT_EQ(read_file(home / ".bashrc"), "# mine\n");
  EXPECT_TRUE(fs::exists(old / "keep.txt"));
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(tool_result_in(requests[2].body, "call_write"), "Permission denied: User denied this tool call");
  EXPECT_EQ(tool_result_in(requests[3].body, "call_delete"), "Permission denied: User denied this tool call");
}

// Removing a folder outside the workspace, approved once in the real sandbox: the folder goes
// with its contents, and no second card asks about the folder itself.
TEST(PermissionBridge, ApprovedRemovalOfAFolderOutsideTheWorkspaceRemovesTheFolder) {
  if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run on this machine, so bash has no sandbox here";
  qm::test::TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path work = root.path() / "work";
  const fs::path folder = home / "old-folder";
  fs::create_directories(folder / "sub");
  fs::create_directories(work);
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "sub" / "b.txt") << "b";
  std::ofstream(home / "sibling.txt") << "stays";
  Bridge b({{"HOME", home.string()}});
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  BashTurns t{b, provider, events, work};
  const std::string conv = t.add_conversation("0190f0e0-0000-7000-8000-0000000000e2");
  provider.replies(bash_then_answer("call_rm", "rm -rf ~/old-folder"));
  t.send(conv);

  auto card = t.card(conv, 0);
  ASSERT_TRUE(card) << b.log_output();
  EXPECT_EQ((*card)["warning"]["kind"], "outside_deletion") << card->dump();
  EXPECT_EQ((*card)["escape"]["writable_roots"], json::array({fs::canonical(folder).string()})) << card->dump();
  EXPECT_EQ(t.resolve((*card)["request_id"], "allow-once"), json(true));
  auto reply = t.complete(conv);
  ASSERT_TRUE(reply) << b.log_output();
  EXPECT_EQ(t.cards_of(conv), 1u) << "one approval covers the folder itself";
  EXPECT_FALSE(fs::exists(folder)) << t.tool_row(*reply).second;
  EXPECT_EQ(read_file(home / "sibling.txt"), "stays");
  auto output = tool_result_in(provider.requests().back().body, "call_rm");
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("removed after the command emptied it"), std::string::npos) << *output;
}

}  // namespace
}  // namespace qm::permission_test::bridge
