#pragma once
// The bash tool's side of a chat turn: whether the shell runs confined this turn, its scratch
// and working folders, the environment pass-through list, and the handles shared with the
// permission gate (the conversation's flags and the turn's one-time grant list).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/tools/bash/sandbox/policy.h"
#include "agent-core/tools/bash/sandbox_seam.h"

namespace qm::llm {
struct AgentConfig;
}
namespace qm::state {
struct AppState;
}

namespace qm::chat {

struct TurnSandboxInputs {
  std::string conversation_id;
  bool bash_enabled = false;
  bool yolo_mode = false;  // the turn's permission mode is yolo
  // The mode the turn runs in ("ask" or "auto"), as the note after a one-time escape names it.
  std::string mode_name = "ask";
  std::optional<std::string> working_directory;  // from the conversation's settings
  // The conversation's flags from the session manager, shared by every turn and the shell.
  std::shared_ptr<std::atomic<bool>> network_grant;
  std::shared_ptr<std::atomic<bool>> cwd_moved;
  std::optional<std::filesystem::path> env_config_path;  // "bash_environment.json", once set up
  std::optional<sandbox::SandboxBackend> backend;       // the host's back end, if any
  std::shared_ptr<bash_tool::SandboxEscalationHandler> escalation;
  // The conversation's scratch folder (not created); swappable for tests.
  std::function<std::optional<std::filesystem::path>(const std::string&)> scratch_dir_for;
};

struct TurnSandbox {
  bool sandbox_enabled = false;
  std::optional<std::filesystem::path> scratch_dir;  // only with the bash tool
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> working_folder;  // project root, else the scratch folder
  std::shared_ptr<bash_tool::SandboxGrantRegistry> shared_sandbox_list;  // for the gate and the tool
  std::optional<std::vector<std::string>> env_passthrough;                 // only with the bash tool
  std::shared_ptr<const bash_tool::SandboxContext> context;                // only when confined
};

TurnSandbox prepare_turn_sandbox(const TurnSandboxInputs& in);

// The note the model reads after a command ran once with rights the sandbox does not give,
// naming the mode in which they were granted ("[ask mode: ...]" after the user's card).
std::string one_time_escape_note(std::string_view mode_name, const bash_tool::SandboxGrant& grant);

// Puts the bash tool's members into the agent configuration.
void apply_turn_sandbox(const TurnSandbox& sandbox, llm::AgentConfig& config);

// The turn's one call: reads the conversation's flags from the session manager, the host's back
// end and the stored pass-through list, and fills the bash tool's members of `config` (after
// the built-in tools step, which decides whether the bash tool is on).
// `mode_name` is the turn's permission mode ("ask", "auto" or "yolo"; yolo runs unconfined);
// `scratch_dir` the conversation's scratch folder as the turn resolved it.
TurnSandbox setup_turn_sandbox(state::AppState& state, const std::string& conversation_id,
                               const std::optional<std::string>& working_directory, std::string_view mode_name,
                               const std::optional<std::filesystem::path>& scratch_dir, llm::AgentConfig& config,
                               std::shared_ptr<bash_tool::SandboxEscalationHandler> escalation = nullptr);

// The host's back end, found and tried once per process.
std::optional<sandbox::SandboxBackend> host_sandbox_backend();

}  // namespace qm::chat
