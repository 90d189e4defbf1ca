// How long the agent's shells live, through the real program's headless bridge and a scripted
// model: the persistent shell keeps its folder, exports and functions from one turn to the
// next (in the sandbox too), an unconfined shell and the command it runs die with a killed
// program, and a run leaves no private temporary folder behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/agent_core/fake_provider.h"
#include "tests/agent_core/scripted_model.h"
#include "tests/library_commands/bridge.h"
#include "tests/support/child.h"
#include "tests/support/event_stream.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace qm::bash_sessions_test {
namespace {

using library_test::Bridge;
using library_test::json;
using providers::testing::FakeProvider;
using providers::testing::Reply;
using plain = nlohmann::json;
using namespace providers::testing::script;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool bubblewrap_runs() {
  return qm::test::run_child({{"bwrap", "--ro-bind", "/", "/", "--unshare-net", "true"}}).status == 0;
}

// One process as /proc shows it.
struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char state = '?';
  std::string cmdline;  // arguments joined with blanks
};

std::optional<ProcInfo> proc_info(pid_t pid) {
  const fs::path dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir / "stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  ProcInfo p;
  p.pid = pid;
  std::istringstream rest(line.substr(close + 2));
  rest >> p.state >> p.ppid >> p.pgrp;
  std::ifstream cmd(dir / "cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  for (char& c : args)
    if (c == '\0') c = ' ';
  p.cmdline = args;
  return p;
}

// Every process that still runs (zombies waiting for a reaper do not).
std::vector<ProcInfo> running_processes() {
  std::vector<ProcInfo> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto p = proc_info(std::stoi(name));
    if (p && p->state != 'Z' && p->state != 'X') out.push_back(*p);
  }
  return out;
}

std::string unique_marker() {
  static std::atomic<int> n{0};
  return "qm-shell-life-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

struct Turns {
  Bridge& b;
  FakeProvider& provider;
  test::EventStream& events;

  void add_conversation(const std::string& id, const std::string& mode, const fs::path& workdir) {
    b.db().execute(
        "INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "(?, 'Shell', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        id);
    b.ok("update_conversation_settings",
         {{"conversationId", id},
          {"req", {{"enabled_mcp_server_ids", {"builtin-bash"}},
                   {"permission_mode", mode},
                   {"working_directory", workdir.string()}}}});
  }
  void send(const std::string& conv) {
    b.send_message({{"conversationId", conv}, {"content", "Run it"}, {"provider", "lmstudio"}, {"model", "m"},
                    {"baseUrl", provider.base_url()}});
  }
  // Waits for the "chat-complete" of `conv` that comes after event index `from`, allowing once
  // every card the turn raises meanwhile (the gate may ask about a command that changes the
  // shell's state); false when the turn does not complete.
  bool complete(const std::string& conv, std::size_t from) {
    std::size_t answered = from;
    bool done = false;
    qm::test::wait_until(
        [&] {
          auto all = events.events();
          for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].data.value("conversation_id", "") != conv) continue;
            if (all[i].name == "chat-complete") done = true;
            if (all[i].name == "permission-requested" && i >= answered) {
              answered = i + 1;
              ++cards;
              b.ok("resolve_permission",
                   {{"request", {{"requestId", all[i].data["request_id"]}, {"decision", "allow-once"}}}});
            }
          }
          return done;
        },
        60s, 20ms);
    return done;
  }
  std::size_t cards = 0;
  // One turn whose model runs `command` once; the tool result the model is given.
  std::string run(const std::string& conv, const std::string& call_id, const std::string& command) {
    const std::size_t from = events.events().size();
    const std::size_t before = provider.requests().size();
    provider.replies(bash_then_answer(call_id, command));
    send(conv);
    if (!complete(conv, from)) {
      ADD_FAILURE() << "the turn did not complete; log:\n" << b.log_output();
      return "";
    }
    auto requests = provider.requests();
    if (requests.size() != before + 2) {
      ADD_FAILURE() << "the model was asked " << requests.size() - before << " times";
      return "";
    }
    const plain request = plain::parse(requests.back().body);
    for (const auto& m : request["messages"]) {
      if (m["role"] != "tool" || m.value("tool_call_id", "") != call_id) continue;
      if (m["content"].is_string()) return m["content"].get<std::string>();
      std::string out;
      for (const auto& part : m["content"])
        if (part.contains("text")) out += part["text"].get<std::string>();
      return out;
    }
    ADD_FAILURE() << "no tool result for " << call_id;
    return "";
  }
};

// Ask mode with the sandbox: the shell runs inside bubblewrap, which is started to die with its
// parent. Each turn runs on a thread of its own that ends with the turn; the shell must not.
TEST(ShellLifeBridge, SandboxedShellKeepsItsStateFromOneTurnToTheNext) {
  if (!bubblewrap_runs()) GTEST_SKIP() << "bubblewrap cannot run on this machine, so bash has no sandbox here";
  qm::test::TempFolder work;
  fs::create_directories(work.path() / "sub");
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  Turns t{b, provider, events};
  const std::string conv = "0190f0e0-0000-7000-8000-00000000e101";
  t.add_conversation(conv, "ask", work.path());

  const std::string first = t.run(conv, "call_1", "cd sub; export X=1; f(){ echo hi; }");
  EXPECT_TRUE(first.ends_with("\n(no output)")) << first;  // after the analysis' notice about the { } group
  EXPECT_EQ(t.run(conv, "call_2", "pwd; echo $X; f"), (work.path() / "sub").string() + "\n1\nhi");
  // A third turn, after the second turn's thread has gone too.
  EXPECT_EQ(t.run(conv, "call_3", "echo $X again"), "1 again");

  const std::string log = b.log_output();
  EXPECT_NE(log.find("Starting persistent session"), std::string::npos) << log;
  EXPECT_EQ(log.find("Session died"), std::string::npos) << log;
  EXPECT_NE(t.run(conv, "call_4", "cat /proc/1/cmdline | tr '\\0' ' '").find("bwrap"), std::string::npos)
      << "the commands ran inside the sandbox";
}

// Yolo mode: the shell runs unconfined, a child of the program. Killed with SIGKILL, the
// program can end nothing itself; the shell's process group, and the command running in it,
// must end anyway.
TEST(ShellLifeBridge, KilledProgramLeavesNoUnconfinedShellRunning) {
  qm::test::TempFolder work;
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  Turns t{b, provider, events};
  const std::string conv = "0190f0e0-0000-7000-8000-00000000e102";
  t.add_conversation(conv, "yolo", work.path());
  const std::string marker = unique_marker();

  provider.replies(bash_then_answer("call_sleep", "sh -c 'sleep 100; true' " + marker));
  t.send(conv);
  // The outermost process that carries the marker: the `sh` the shell started. Its own child
  // carries the marker too between its fork and its exec of `sleep`.
  std::optional<ProcInfo> sleeper;
  ASSERT_TRUE(qm::test::wait_until(
      [&] {
        for (const auto& p : running_processes()) {
          if (p.cmdline.find(marker) == std::string::npos) continue;
          auto parent = proc_info(p.ppid);
          if (parent && parent->cmdline.find(marker) == std::string::npos) sleeper = p;
        }
        return sleeper.has_value();
      },
      30s, 20ms))
      << b.log_output();
  // The command's shell is the program's own child: nothing confines it.
  auto shell = proc_info(sleeper->ppid);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->pgrp, shell->pid) << "the shell leads its own process group";
  EXPECT_EQ(sleeper->pgrp, shell->pgrp);
  const pid_t program = shell->ppid;
  ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe").filename(), "quillmere");
  const pid_t group = shell->pgrp;
  auto members = [&] {
    std::vector<ProcInfo> found;
    for (const auto& p : running_processes())
      if (p.pgrp == group || p.cmdline.find(marker) != std::string::npos) found.push_back(p);
    return found;
  };
  ASSERT_GE(members().size(), 3u) << "the shell, the command and the sleep";

  ASSERT_EQ(::kill(program, SIGKILL), 0);
  const bool ended = qm::test::wait_until([&] { return members().empty(); }, 30s, 20ms);
  std::string left;
  for (const auto& p : members()) left += std::to_string(p.pid) + " " + p.cmdline + "\n";
  EXPECT_TRUE(ended) << "still running after the program was killed:\n" << left;
}

// SIGTERM while a bash call runs: exit stops the turn as a stop does, so the text streamed so
// far and the cancelled call are saved, ends the busy shell's process group, and the program
// is gone soon, leaving no process of its own behind.
TEST(ShellLifeBridge, TerminationDuringABashCallSavesTheTurnAndLeavesNoProcess) {
  qm::test::TempFolder work;
  Bridge b;
  FakeProvider provider;
  test::EventStream events(b.url().port, b.url().token);
  Turns t{b, provider, events};
  const std::string conv = "0190f0e0-0000-7000-8000-00000000e104";
  t.add_conversation(conv, "yolo", work.path());
  const std::string marker = unique_marker();

  provider.replies({sse_reply({text_chunk("Let me wait."), bash_call("call_sleep", "sh -c 'sleep 25; true' " + marker),
                         finish("\"tool_calls\"")}),
                    text_reply("Done.")});
  t.send(conv);
  auto mine = [&] {
    std::vector<ProcInfo> found;
    for (const auto& p : running_processes())
      if (p.cmdline.find(marker) != std::string::npos) found.push_back(p);
    return found;
  };
  ASSERT_TRUE(qm::test::wait_until([&] { return !mine().empty(); }, 30s, 20ms)) << b.log_output();
  const pid_t group = mine().front().pgrp;

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(b.program().pid(), SIGTERM), 0);
  // The bound is generous for loaded machines; the exit itself takes well under 3 s.
  auto code = b.program().wait_exit(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code) << b.log_output();
  EXPECT_EQ(*code, 0) << b.log_output();
  EXPECT_LT(took, 10s);
  EXPECT_EQ(b.log_output().find("background job(s) still running at exit"), std::string::npos) << b.log_output();

  // Nothing of the program's is left: not the command, not anything of the shell's group.
  auto left = [&] {
    std::vector<ProcInfo> found;
    for (const auto& p : running_processes())
      if (p.pgrp == group || p.cmdline.find(marker) != std::string::npos) found.push_back(p);
    return found;
  };
  std::string shown;
  for (const auto& p : left()) shown += std::to_string(p.pid) + " " + p.cmdline + "\n";
  EXPECT_TRUE(left().empty()) << "still running after the program ended:\n" << shown;

  // The partial reply and its cancelled call are in the database the program left.
  auto replies = b.db().query(
      "SELECT id, content FROM messages WHERE conversation_id = ? AND sender_type != 'user'", conv);
  ASSERT_EQ(replies.size(), 1u) << b.log_output();
  EXPECT_NE(replies[0].get<std::string>(1).find("Let me wait."), std::string::npos) << replies[0].get<std::string>(1);
  auto calls = b.db().query("SELECT tool_name, status FROM tool_calls WHERE message_id = ?",
                            replies[0].get<std::string>(0));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].get<std::string>(0), "bash");
  EXPECT_EQ(calls[0].get<std::string>(1), "cancelled");
  EXPECT_EQ(provider.requests().size(), 1u) << "the model is not asked again after exit began";
}

// A run that uses bash, output large enough to be saved aside included, leaves no private
// temporary folder once the program has ended.
TEST(ShellLifeBridge, ProgramLeavesNoPrivateTemporaryFolderBehind) {
  qm::test::TempFolder work;
  qm::test::TempFolder tmp;
  const std::string conv = "0190f0e0-0000-7000-8000-00000000e103";
  pid_t program = 0;
  {
    Bridge b({{"TMPDIR", tmp.str()}});
    FakeProvider provider;
    test::EventStream events(b.url().port, b.url().token);
    Turns t{b, provider, events};
    t.add_conversation(conv, "yolo", work.path());
    const std::string big = t.run(conv, "call_big", "seq 1 30000");
    EXPECT_NE(big.find("tool-output://"), std::string::npos) << big;
    const std::string parent = t.run(conv, "call_ppid", "echo $PPID");
    program = std::atoi(parent.c_str());
    ASSERT_GT(program, 0) << parent;
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe").filename(), "quillmere");
    // Ended as a user ends it: the exit handler runs, and the program's own clean-up with it.
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_TRUE(qm::test::wait_until(
        [&] {
          auto p = proc_info(program);
          return !p || p->state == 'Z' || p->state == 'X';
        },
        60s, 20ms))
        << b.log_output();
    EXPECT_NE(b.log_output().find("Application exiting"), std::string::npos);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().filename().string().starts_with("quillmere-bash-")) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace qm::bash_sessions_test
