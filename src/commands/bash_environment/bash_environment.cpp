/*
 * Reads and replaces the shell's environment pass-through list and reports the sandbox's status as
 * JSON. Both the read and the write end in the same view builder, so the interface gets one shape
 * from either. The settings path is passed in by the `ipc` handlers, which take it from the
 * process-wide state.
 */
#include "src/commands/bash_environment/bash_environment.h"

#include <nlohmann/json.hpp>

#include "agent-core/tools/bash/sandbox/backend.h"
#include "agent-core/tools/bash/sandbox/env_policy.h"
#include "src/commands/call.h"
#include "src/state/app_state.h"

namespace qm::commands::bash_environment {

using nlohmann::ordered_json;

ordered_json BashEnvironmentView::to_json() const {
  return ordered_json{{"allowlist", allowlist}, {"passthrough", passthrough}, {"suggestions", suggestions}};
}

// Filled by position, so the order must match the struct's fields; the suggestions are computed
// from the given pass-through list.
BashEnvironmentView build_bash_environment_view(const std::vector<std::string>& passthrough) {
  return {sandbox::base_env_var_names(), passthrough, sandbox::env_suggestions(passthrough)};
}

BashEnvironmentView get_bash_environment(const std::optional<std::filesystem::path>& path) {
  // Without a path reading still works and shows an empty pass-through list, whereas writing below
  // throws, since the names could not be kept.
  if (!path) return build_bash_environment_view({});
  auto names = sandbox::load_bash_env_config(*path);
  if (!names) throw commands::CommandError(names.error().message());
  return build_bash_environment_view(*names);
}

BashEnvironmentView set_bash_environment(const std::optional<std::filesystem::path>& path,
                                         const std::vector<std::string>& passthrough) {
  if (!path) throw commands::CommandError("Bash environment store is not initialized");
  auto saved = sandbox::save_bash_env_config(*path, passthrough);
  if (!saved) throw commands::CommandError(saved.error().message());
  // Built from the list the save returned, not from the argument, so the interface shows what the
  // store reports as saved.
  return build_bash_environment_view(*saved);
}

ordered_json sandbox_status_json() {
  auto s = sandbox::sandbox_status();
  return ordered_json{{"available", s.available},
                      {"backend", s.backend ? ordered_json(*s.backend) : ordered_json(nullptr)}};
}

namespace ipc {

ordered_json get_bash_environment(commands::Call&) {
  return bash_environment::get_bash_environment(state::bash_environment_path()).to_json();
}

ordered_json set_bash_environment(commands::Call& call) {
  auto names = call.arg<std::vector<std::string>>("passthrough");
  return bash_environment::set_bash_environment(state::bash_environment_path(), names).to_json();
}

ordered_json get_sandbox_status(commands::Call&) { return sandbox_status_json(); }

}  // namespace ipc

}  // namespace qm::commands::bash_environment
