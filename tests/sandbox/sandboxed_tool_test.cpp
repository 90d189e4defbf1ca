// The bash tool of a turn whose shell runs confined: the turn's set-up, the launcher plugged
// into the tool, denials read from real output, and the escalation answers acted on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/sandbox/backend.h"
#include "src/chat/turn/sandbox_setup.h"
#include "src/llm/agent_builder.h"
#include "tests/sandbox/fixture.h"
#include "tests/support/env_guard.h"

namespace qm::chat {
namespace {

namespace fs = std::filesystem;
using sandbox::test::read_file;
using sandbox::test::TempTree;

// Plays the user: every request gets the one answer fixed at construction and is kept in order of
// arrival, so a test can check how often it was asked and about what.
class ScriptedEscalation : public bash_tool::SandboxEscalationHandler {
 public:
  explicit ScriptedEscalation(bash_tool::EscalationOutcome answer) : answer_(answer) {}
  bash_tool::EscalationOutcome request_escalation(const bash_tool::SandboxEscalationRequest& r,
                                                  const rt::CancellationToken&) override {
    requests.push_back(r);
    // try_lock, because a blocking lock would hang the test if the tool still held the slot while
    // waiting for this answer. A slot that was free is released at once, as the approved re-run
    // needs it.
    if (watched && watched->mu.try_lock()) {
      slot_free_while_asked = true;
      watched->mu.unlock();
    }
    return answer_;
  }
  std::vector<bash_tool::SandboxEscalationRequest> requests;
  // The session slot of the asking tool, when the test watches whether the question holds it.
  bash_tool::SessionSlot* watched = nullptr;
  bool slot_free_while_asked = false;

 private:
  bash_tool::EscalationOutcome answer_;
};

// Folds a result into one string: the error's message if the call failed, otherwise its text parts
// joined, with parts of other kinds skipped. An error can thus be told from output only by its
// wording.
std::string call(const bash_tool::BashTool& tool, const std::string& command) {
  agent::ToolContext ctx;
  auto r = tool.call(agent::Json{{"command", command}}, ctx);
  if (!r) return r.error().message;
  std::string out;
  for (const auto& part : *r)
    if (auto t = std::get_if<providers::Text>(&part)) out += t->text;
  return out;
}

TEST(TurnSandbox, SetUpFollowsModeToolAndBackend) {
  TempTree t;
  fs::path env_file = t.file("bash_environment.json", "{\"passthrough\":[\"EDITOR\"]}");
  TurnSandboxInputs in;
  in.conversation_id = "c1";
  in.bash_enabled = true;
  // Only a value here: this test runs no command, so it needs no skip on machines without
  // bubblewrap.
  in.backend = sandbox::Bubblewrap{"/usr/bin/bwrap"};
  in.env_config_path = env_file;
  in.network_grant = std::make_shared<std::atomic<bool>>(true);
  in.scratch_dir_for = [&](const std::string& id) -> std::optional<fs::path> { return t.path("scratch") / id; };

  auto on = prepare_turn_sandbox(in);
  EXPECT_TRUE(on.sandbox_enabled);
  ASSERT_TRUE(on.context);
  EXPECT_EQ(on.context->scratch_dir, t.path("scratch/c1"));
  EXPECT_EQ(on.context->backend, "bubblewrap");
  // Compares pointers, so a copy holding the same value would fail: a grant given later has to
  // reach the context through the shared flag.
  EXPECT_EQ(on.context->network_grant, in.network_grant);  // the conversation's own flag
  EXPECT_EQ(on.context->grants, on.shared_sandbox_list);   // the list the gate records into
  EXPECT_EQ(on.env_passthrough, std::vector<std::string>{"EDITOR"});
  // No working_directory was set, so the working folder falls back to the scratch folder.
  EXPECT_EQ(on.working_folder, t.path("scratch/c1"));
  llm::AgentConfig config;
  apply_turn_sandbox(on, config);
  ASSERT_TRUE(config.bash_sandbox.has_value());
  EXPECT_EQ(config.bash_sandbox->grants, on.shared_sandbox_list);
  EXPECT_TRUE(config.bash_env_hooks);

  // Each check takes away one condition only, which is why yolo_mode goes back to false before the
  // backend is reset.
  in.yolo_mode = true;
  EXPECT_FALSE(prepare_turn_sandbox(in).context);
  in.yolo_mode = false;
  in.backend.reset();
  EXPECT_FALSE(prepare_turn_sandbox(in).sandbox_enabled);

  // Without the bash tool: no scratch folder, no list, no sandbox; the working folder stays.
  in.backend = sandbox::Bubblewrap{"/usr/bin/bwrap"};
  in.bash_enabled = false;
  in.working_directory = t.root().string();
  auto off = prepare_turn_sandbox(in);
  // The passthrough list has no value at all here, unlike the present but empty list expected
  // below for a malformed or missing file.
  EXPECT_FALSE(off.scratch_dir || off.env_passthrough || off.context);
  EXPECT_EQ(off.working_folder, t.root());
  EXPECT_TRUE(off.shared_sandbox_list);

  // A malformed settings file gives the empty list; the turn goes on.
  in.bash_enabled = true;
  t.file("bash_environment.json", "{\"passthrough\":null}");
  EXPECT_EQ(prepare_turn_sandbox(in).env_passthrough, std::vector<std::string>{});
  in.env_config_path = t.path("missing.json");
  EXPECT_EQ(prepare_turn_sandbox(in).env_passthrough, std::vector<std::string>{});
}

// Runs real shells under the host's backend; where there is none, the skip in SetUp keeps the test
// bodies from running. work_ and outside_ are sibling folders, so a write to the second leaves the
// workspace.
class SandboxedTool : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = host_sandbox_backend();
    if (!backend_) GTEST_SKIP() << "no usable bubblewrap on this machine (missing, or namespaces refused)";
    work_ = t_.dir("work");
    outside_ = t_.dir("outside");
  }

  // Passes the settings through both set-up steps: the inputs to prepare_turn_sandbox, its result
  // through apply_turn_sandbox into an AgentConfig, and from there into the tool's own config.
  // Each call replaces turn_.
  bash_tool::BashTool make_tool(std::shared_ptr<bash_tool::SandboxEscalationHandler> escalation = nullptr,
                                std::optional<sandbox::SandboxBackend> backend = std::nullopt) {
    TurnSandboxInputs in;
    in.conversation_id = "conv";
    in.bash_enabled = true;
    in.working_directory = work_.string();
    in.backend = backend ? backend : backend_;
    in.escalation = std::move(escalation);
    in.env_config_path = t_.file("bash_environment.json", "{\"passthrough\":[\"QM_SANDBOX_PASSED\"]}");
    in.scratch_dir_for = [this](const std::string& id) -> std::optional<fs::path> { return t_.path("scratch") / id; };
    turn_ = prepare_turn_sandbox(in);
    llm::AgentConfig config;
    apply_turn_sandbox(turn_, config);
    bash_tool::BashToolConfig c;
    c.working_directory = work_.string();
    c.spill = bash_tool::SpillConfig{t_.dir("spill"), std::nullopt};
    c.abort_signal = std::make_shared<bash_tool::AbortSignal>();
    c.env_passthrough = config.bash_env_passthrough;
    c.env_hooks = config.bash_env_hooks;
    c.sandbox = config.bash_sandbox;
    return bash_tool::BashTool(std::move(c));
  }

  TempTree t_;
  std::optional<sandbox::SandboxBackend> backend_;
  fs::path work_, outside_;
  TurnSandbox turn_;
};

TEST_F(SandboxedTool, ShellRunsConfinedWithTheAssembledEnvironment) {
  qm::test::EnvGuard passed("QM_SANDBOX_PASSED", "yes");
  qm::test::EnvGuard kept_out("QM_SANDBOX_KEPT_OUT", "leak");
  auto tool = make_tool();
  // The middle variable is not on the passthrough list and expands to nothing, so the line reads
  // yes, dash, empty, dash, then the conversation's scratch folder as TMPDIR.
  EXPECT_EQ(call(tool, "echo $QM_SANDBOX_PASSED-$QM_SANDBOX_KEPT_OUT-$TMPDIR"),
            "yes--" + t_.path("scratch/conv").string());
  EXPECT_EQ(call(tool, "echo inside > made.txt && cat made.txt"), "inside");
  const std::string outside_file = (outside_ / "x.txt").string();
  std::string denied = call(tool, "echo no > '" + outside_file + "'");
  EXPECT_TRUE(denied.starts_with("[sandbox: the OS sandbox blocked a filesystem operation (a write outside the "
                                 "workspace, or a protected path).]\n[exit code: 1]\n"))
      << denied;
  // The shell's own error text comes after the notice, which shows that the write was tried and
  // refused by the file system.
  EXPECT_NE(denied.find("Read-only file system"), std::string::npos) << denied;
  EXPECT_FALSE(fs::exists(outside_file));
}

TEST_F(SandboxedTool, EscalationAnswersAreActedOn) {
  const std::string outside_file = (outside_ / "approved.txt").string();
  const std::string command = "echo ok > '" + outside_file + "'";

  auto declines = std::make_shared<ScriptedEscalation>(bash_tool::EscalationOutcome::Declined);
  auto declined = call(make_tool(declines), command);
  EXPECT_TRUE(declined.starts_with("[sandbox: the OS sandbox blocked a filesystem operation (a write outside the "
                                   "workspace, or a protected path), and the user declined"))
      << declined;
  ASSERT_EQ(declines->requests.size(), 1u);
  EXPECT_EQ(declines->requests[0].command, command);
  EXPECT_EQ(declines->requests[0].failure_class, bash_tool::SandboxFailureClass::Filesystem);
  EXPECT_FALSE(fs::exists(outside_file));

  // Only an explicit answer runs the command outside the sandbox.
  auto approves = std::make_shared<ScriptedEscalation>(bash_tool::EscalationOutcome::RunOnceOutside);
  auto approved = call(make_tool(approves), command);
  EXPECT_NE(approved.find("the user approved running it once outside the sandbox"), std::string::npos) << approved;
  // The confined attempt creates no file, as the declined half shows, so this content comes from
  // the re-run.
  EXPECT_EQ(read_file(outside_file), "ok\n");
}

// The user may take long to answer: meanwhile the conversation's shell is not held (its other
// commands, kill_shell and exit's clean-up go on), and the approved re-run takes it again.
TEST_F(SandboxedTool, TheShellIsFreeWhileTheUserDecides) {
  const std::string outside_file = (outside_ / "later.txt").string();
  // Declined goes first because both passes use the same path: after an approved run the file
  // would exist and the declined check would fail.
  for (auto answer : {bash_tool::EscalationOutcome::Declined, bash_tool::EscalationOutcome::RunOnceOutside}) {
    auto asks = std::make_shared<ScriptedEscalation>(answer);
    auto tool = make_tool(asks);
    // Set after the tool exists, since the slot is the tool's; the raw pointer is good for this
    // pass because tool lives to its end.
    asks->watched = tool.config().slot.get();
    auto out = call(tool, "echo later > '" + outside_file + "'");
    // The flag starts false and is set only inside a request, so a question must have been asked
    // before it means anything.
    ASSERT_EQ(asks->requests.size(), 1u) << out;
    EXPECT_TRUE(asks->slot_free_while_asked);
    EXPECT_EQ(fs::exists(outside_file), answer == bash_tool::EscalationOutcome::RunOnceOutside) << out;
    // The slot is let go at the end whatever the answer.
    ASSERT_TRUE(asks->watched->mu.try_lock());
    asks->watched->mu.unlock();
  }
}

TEST_F(SandboxedTool, ABubblewrapThatCannotStartNeverRunsTheCommand) {
  // A launcher that only reports a start-up failure and ignores the command handed to it; the file
  // "ran" could appear only if the tool ran the command some other way.
  fs::path fake = t_.file("fake-bwrap", "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n");
  fs::permissions(fake, fs::perms::owner_all);
  auto tool = make_tool(nullptr, sandbox::Bubblewrap{fake});
  std::string out = call(tool, "touch '" + (work_ / "ran").string() + "'");
  EXPECT_TRUE(out.starts_with("Bash error: ")) << out;
  EXPECT_NE(out.find("bwrap: setting up uid map: Permission denied"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(work_ / "ran"));
}

}  // namespace
}  // namespace qm::chat
