#pragma once
// The model's `bash` tool: one command per call in the conversation's persistent shell,
// screened first (blocked commands, protected write targets), confined by the sandbox when the
// turn runs it sandboxed, with a time limit, an abort signal, output cut to size and spilled to
// a private file when long.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/agent/tool.h"
#include "agent-core/tools/bash/sandbox_seam.h"
#include "agent-core/tools/bash/session_manager.h"

namespace qm::bash {
struct CommandSummary;
}

namespace qm::bash_tool {

namespace fs = std::filesystem;

// Spill files named by their path, deleted when the turn ends.
struct TempFileList {
  std::mutex mu;
  std::vector<fs::path> paths;
};
using TempFiles = std::shared_ptr<TempFileList>;

// What the environment policy gives the tool (filled by that side; empty slots: the shell
// inherits this process's environment and no hint is given).
struct EnvHooks {
  // The session environment for a pass-through list: the always-passed names and the valid
  // pass-through names, sorted, with their values from this process's environment.
  std::function<EnvList(const std::vector<std::string>& passthrough)> session_environment;
  // A hint when a failed command's output names a variable the shell was not given.
  std::function<std::optional<std::string>(std::string_view output, const std::vector<std::string>& passthrough)>
      passthrough_hint;
};

// The first protected-path message among a command's write targets, resolved against `bases`.
using ProtectedWriteReason =
    std::function<std::optional<std::string>(std::string_view command, const std::vector<fs::path>& bases)>;

// This process's private spill folder under the system temporary folder: made the first time
// output spills there (mkdtemp, so mode 0700 and an unguessable name), removed by
// clean_bash_temp_files once empty. None when it cannot be made.
std::optional<fs::path> process_spill_folder();

// Spill files go to process_spill_folder(), named by their path (no reference scheme).
SpillConfig default_spill_config();

struct BashToolConfig {
  SpillConfig spill = default_spill_config();
  std::optional<std::string> working_directory;
  std::optional<std::vector<std::string>> env_passthrough;
  std::optional<SandboxContext> sandbox;
  SlotHandle slot = std::make_shared<SessionSlot>();
  TempFiles temp_files = std::make_shared<TempFileList>();
  AbortHandle abort_signal;
  std::shared_ptr<const EnvHooks> env_hooks;
  ProtectedWriteReason protected_write_reason;
  // The path policy's protected-write check, for dropping warnings a sandbox makes moot.
  std::function<std::optional<std::string>(const fs::path&)> protected_write_check;
};

struct BashArgs {
  std::optional<std::string> command;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> description;
  std::optional<std::string> workdir;
  // Not an argument: the agent's id of the call, named by the cards the call opens.
  std::optional<std::string> call_id = std::nullopt;
};

// Reads the call's arguments (null reads as {}); the error is the message after
// "failed to parse tool arguments: ".
std::expected<BashArgs, std::string> parse_bash_args(const agent::Json& args);

// timeout or 120 s; 0 gives 1 s; at most 600 s.
std::chrono::seconds effective_time_limit(const std::optional<std::uint64_t>& timeout);

struct LaunchPlan {
  LaunchSettings settings;
  bool sandboxed = false;
  std::optional<std::string> note;
};

class BashTool : public agent::Tool {
 public:
  explicit BashTool(BashToolConfig config) : c_(std::move(config)) {}

  std::string name() const override { return "bash"; }
  std::string description() const override;
  agent::ToolSchema schema() const override;
  agent::ToolResult call(const agent::Json& args, const agent::ToolContext& ctx) const override;

  // The whole call after the arguments are read: the result text or the error text.
  std::expected<std::string, std::string> run(const BashArgs& args, const rt::CancellationToken& cancel) const;

  const BashToolConfig& config() const { return c_; }

  std::string start_directory() const;
  std::expected<LaunchPlan, std::string> build_launch_settings(const SandboxContext* sandbox,
                                                               const std::optional<SandboxGrant>& grant) const;
  std::string compose_result(const CommandOutcome& outcome, std::chrono::seconds limit, const std::string& prefix,
                             const std::vector<std::string>& notes) const;

 private:
  // The steps of run() once it holds the session slot; they share one call's state.
  struct CallState;
  // The analysis's warning, narrowed inside the sandbox to the writes it would not stop.
  std::optional<std::string> security_warning(const CallState& call, const bash::CommandSummary& summary) const;
  // Why the command may not run: a write target it names is protected, resolved against every
  // directory it may run in.
  std::optional<std::string> blocked_write_target(const CallState& call) const;
  // Starts (or reuses) the session with `settings` and runs the command in it; after a grant's
  // run, puts the plain sandbox back and removes the approved folders the run emptied.
  std::expected<CommandOutcome, std::string> run_in_session(CallState& call, const LaunchSettings& settings) const;
  void note_cwd_moved(const CallState& call) const;
  // A failure the sandbox caused: noted, or escalated to the user, whose answer may re-run the
  // command into `outcome`. The error ends the call.
  std::optional<std::string> answer_sandbox_denial(CallState& call, CommandOutcome& outcome) const;
  bool host_refuses_too(CallState& call, const CommandOutcome& outcome) const;
  std::optional<std::string> escalate(CallState& call, const SandboxFailure& found, CommandOutcome& outcome) const;
  std::expected<CommandOutcome, std::string> run_one_off(const std::string& command, std::chrono::seconds limit,
                                                         const rt::CancellationToken& cancel) const;
  BashToolConfig c_;
};

// Deletes the listed files and empties the list (end of a turn); the process's private spill
// folder goes too once nothing is left in it.
void clean_bash_temp_files(const TempFiles& list);

}  // namespace qm::bash_tool
