/*
 * Builds the bash and kill_shell tools from the turn's configuration and deletes the bash tool's
 * temporary files at the end. Both tools take the session slot from the configuration, and that
 * shared slot is what lets one act on the other's shell. BashTurnCleanup keeps only a reference,
 * so the configuration must outlive it.
 */
#include "src/llm/tools/bash_tool_factories.h"

#include "agent-core/judgment/permission/classifier.h"
#include "agent-core/tools/bash/kill_shell_tool.h"
#include "src/services/logger.h"
#include "src/llm/agent_builder.h"

namespace qm::llm {

namespace {
constexpr std::string_view kBashToolsLogTarget = "quillmere_desktop_lib::llm::agent_builder";
}

agent::ToolHandle build_bash_tool(const AgentConfig& c) {
  bash_tool::BashToolConfig t;
  // Here and below, an unset input leaves the default of BashToolConfig in place.
  if (c.bash_session_slot) t.slot = c.bash_session_slot;
  if (c.bash_working_dir) {
    t.working_directory = c.bash_working_dir;
    log::info(kBashToolsLogTarget, "🖥️ Bash tool configured with working directory: {}", *c.bash_working_dir);
  }
  if (c.bash_abort_signal) t.abort_signal = c.bash_abort_signal;
  if (c.bash_temp_files) t.temp_files = c.bash_temp_files;
  if (c.bash_spill) t.spill = *c.bash_spill;
  if (c.bash_env_passthrough) t.env_passthrough = c.bash_env_passthrough;
  if (c.bash_sandbox) t.sandbox = c.bash_sandbox;
  t.env_hooks = c.bash_env_hooks;
  // Unless a caller set its own check, the path policy's: a command never writes into a
  // protected place, whatever the sandbox would allow.
  t.protected_write_reason = c.bash_protected_write_reason
                                 ? c.bash_protected_write_reason
                                 : bash_tool::ProtectedWriteReason(&permission::protected_write_reason);
  return std::make_shared<const bash_tool::BashTool>(std::move(t));
}

// The files are read from the configuration at destruction, so a value set after the guard was
// made still counts.
BashTurnCleanup::~BashTurnCleanup() { bash_tool::clean_bash_temp_files(config_.bash_temp_files); }

agent::ToolHandle build_kill_shell_tool(const AgentConfig& c) {
  // Without a configured slot the tool gets a new one of its own, which no bash tool shares.
  auto slot = c.bash_session_slot ? c.bash_session_slot : std::make_shared<bash_tool::SessionSlot>();
  return std::make_shared<const bash_tool::KillShellTool>(std::move(slot));
}

}  // namespace qm::llm
