/*
 * Decides whether the turn's shell runs confined and carries that decision into the agent's
 * configuration. setup_turn_sandbox gathers the facts from the application state and the host,
 * prepare_turn_sandbox turns them into a TurnSandbox without touching the configuration, and
 * apply_turn_sandbox copies the result over. The result and the shell's context hold the same
 * grant registry, so a grant added through one is seen through the other.
 */
#include "src/chat/turn/sandbox_setup.h"

#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/sandbox/backend.h"
#include "agent-core/tools/bash/sandbox/env_policy.h"
#include "agent-core/tools/bash/sandbox/failure.h"
#include "agent-core/tools/bash/sandbox/hooks.h"
#include "src/services/logger.h"
#include "src/services/storage.h"
#include "src/llm/agent_builder.h"
#include "src/state/app_state.h"

namespace qm::chat {

namespace {
constexpr std::string_view kSandboxSetupLogTarget = "quillmere_desktop_lib::chat::turn";
}

TurnSandbox prepare_turn_sandbox(const TurnSandboxInputs& in) {
  TurnSandbox out;
  // A first answer only: a missing scratch folder withdraws it further down.
  out.sandbox_enabled = !in.yolo_mode && in.bash_enabled && in.backend.has_value();
  auto scratch_for = in.scratch_dir_for
                         ? in.scratch_dir_for
                         : [](const std::string& id) { return services::get_sandbox_scratch_dir(id); };
  // Looked up even when the shell is off, because the working folder falls back to it when the
  // conversation has no directory of its own.
  std::optional<std::filesystem::path> conversation_scratch = scratch_for(in.conversation_id);
  if (in.bash_enabled) out.scratch_dir = conversation_scratch;
  if (in.working_directory && !in.working_directory->empty())
    out.project_root = std::filesystem::path(*in.working_directory);
  out.working_folder = out.project_root ? out.project_root : conversation_scratch;
  // Made before the first return, so every result carries a registry, with or without a shell.
  out.shared_sandbox_list = std::make_shared<bash_tool::SandboxGrantRegistry>();
  if (!in.bash_enabled) return out;

  // An empty list differs from no list: apply_turn_sandbox tests for presence, so an enabled shell
  // gets its environment settings even when the file names nothing or cannot be read.
  out.env_passthrough = std::vector<std::string>{};
  if (in.env_config_path) {
    if (auto names = sandbox::load_bash_env_config(*in.env_config_path))
      out.env_passthrough = std::move(*names);
    else
      qm::log::warn(kSandboxSetupLogTarget, "⚠️ [agent_streaming] Bash environment unreadable: {}", names.error().message());
  }

  // The environment is loaded before this return because an unconfined shell, as in yolo mode,
  // uses it too. Clearing the flag keeps it in step with the context, which stays empty here.
  if (!out.sandbox_enabled || !out.scratch_dir) {
    out.sandbox_enabled = false;
    return out;
  }
  qm::log::info(kSandboxSetupLogTarget, "🛡️ [agent_streaming] Bash sandbox enabled (backend {}, scratch {})",
                "Some(" + sandbox::backend_name(*in.backend) + ")", sandbox::display_path(*out.scratch_dir));
  auto ctx = std::make_shared<bash_tool::SandboxContext>();
  ctx->scratch_dir = *out.scratch_dir;
  ctx->backend = sandbox::backend_name(*in.backend);
  // Session objects replace the context's own values only when there are some.
  if (in.network_grant) ctx->network_grant = in.network_grant;
  if (in.cwd_moved) ctx->cwd_moved = in.cwd_moved;
  ctx->grants = out.shared_sandbox_list;
  ctx->escalation = in.escalation;
  // A separate copy of the backend's hooks, so that the note can be replaced for this turn alone.
  auto hooks = std::make_shared<bash_tool::SandboxHooks>(*sandbox::make_sandbox_hooks(*in.backend));
  // The mode's name is captured by value, since the hook outlives the inputs.
  hooks->auto_mode_escalation_note = [mode = in.mode_name](const bash_tool::SandboxGrant& grant) {
    return one_time_escape_note(mode, grant);
  };
  ctx->hooks = std::move(hooks);
  out.context = std::move(ctx);
  return out;
}

std::string one_time_escape_note(std::string_view mode_name, const bash_tool::SandboxGrant& grant) {
  // The shell's own text says "auto mode"; the card of an ask-mode turn grants the same rights.
  std::string note = sandbox::auto_mode_escalation_note(grant);
  constexpr std::string_view kAutoLabel = "[auto mode:";
  // Index 1 skips the bracket and the 4 characters are "auto", so in ask mode "[auto mode:"
  // becomes "[ask mode:". Text that starts otherwise is returned unchanged.
  if (note.starts_with(kAutoLabel)) note.replace(1, 4, mode_name);
  return note;
}

void apply_turn_sandbox(const TurnSandbox& sandbox, llm::AgentConfig& config) {
  if (sandbox.env_passthrough) {
    config.bash_env_passthrough = sandbox.env_passthrough;
    config.bash_env_hooks = sandbox::make_env_hooks();
  }
  // The reset matters as much as the copy: a configuration that already held a sandbox must not
  // keep it when this turn has none.
  if (sandbox.context)
    config.bash_sandbox = *sandbox.context;
  else
    config.bash_sandbox.reset();
}

TurnSandbox setup_turn_sandbox(state::AppState& state, const std::string& conversation_id,
                               const std::optional<std::string>& working_directory, std::string_view mode_name,
                               const std::optional<std::filesystem::path>& scratch_dir, llm::AgentConfig& config,
                               std::shared_ptr<bash_tool::SandboxEscalationHandler> escalation) {
  TurnSandboxInputs in;
  in.conversation_id = conversation_id;
  in.bash_enabled = config.tool_enabled("bash");
  in.yolo_mode = mode_name == "yolo";
  in.mode_name = std::string(mode_name);
  in.working_directory = working_directory;
  if (state.bash_sessions) {
    in.network_grant = state.bash_sessions->session_network_grant(conversation_id);
    in.cwd_moved = state.bash_sessions->session_cwd_moved_flag(conversation_id);
  }
  in.env_config_path = state::bash_environment_path();
  in.escalation = std::move(escalation);
  // The caller has already settled the folder, so the lookup returns it for whatever id is asked.
  // An empty one leaves the turn without a sandbox context.
  in.scratch_dir_for = [scratch_dir](const std::string&) { return scratch_dir; };
  // The host is probed only when the answer can matter. Otherwise the backend stays empty, which
  // also keeps the sandbox off.
  if (in.bash_enabled && !in.yolo_mode) in.backend = host_sandbox_backend();
  TurnSandbox out = prepare_turn_sandbox(in);
  apply_turn_sandbox(out, config);
  return out;
}

std::optional<sandbox::SandboxBackend> host_sandbox_backend() { return sandbox::detect_sandbox_backend(); }

}  // namespace qm::chat
