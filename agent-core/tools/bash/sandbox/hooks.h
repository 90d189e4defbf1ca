#pragma once
// The sandbox and environment sides plugged into the bash tool's slots: the launcher that puts
// bubblewrap (or sandbox-exec) in front of the shell, the reading of a failed command's output,
// the notes, and the environment assembly and hint.

#include <expected>
#include <memory>
#include <string>

#include "agent-core/tools/bash/bash_tool.h"
#include "agent-core/tools/bash/sandbox/policy.h"
#include "agent-core/tools/bash/sandbox_seam.h"

namespace qm::sandbox {

// The plain launch with the back end's wrapper in front of the shell: the policy for the
// workspace, the scratch folder and the network switch, widened by the grant's paths.
std::expected<bash_tool::LaunchSettings, std::string> wrap_launch(const SandboxBackend& backend,
                                                                  const bash_tool::SandboxLaunchRequest& request);

std::shared_ptr<const bash_tool::SandboxHooks> make_sandbox_hooks(const SandboxBackend& backend);
std::shared_ptr<const bash_tool::EnvHooks> make_env_hooks();

}  // namespace qm::sandbox
