/*
 * Connects the bash tool's hook slots to this module. A launch request becomes a policy, its
 * writable roots are validated, and the chosen back end's arguments go into wrapper_argv while the
 * shell's own settings pass through. The remaining hooks forward output reading, notes and
 * environment work to free functions, converting paths to or from text where the slot needs it.
 */
#include "agent-core/tools/bash/sandbox/hooks.h"

#include "agent-core/tools/bash/sandbox/bubblewrap.h"
#include "agent-core/tools/bash/sandbox/env_policy.h"
#include "agent-core/tools/bash/sandbox/failure.h"
#include "agent-core/tools/bash/sandbox/seatbelt.h"

namespace qm::sandbox {

std::expected<bash_tool::LaunchSettings, std::string> wrap_launch(const SandboxBackend& backend,
                                                                  const bash_tool::SandboxLaunchRequest& request) {
  std::optional<fs::path> workdir;
  if (request.working_directory) workdir = fs::path(*request.working_directory);
  SandboxPolicy policy = build_sandbox_policy(workdir, request.scratch_dir, request.network);
  // Granted paths join before validation, so they are canonicalised like the workspace, and one
  // missing or relative path fails the whole launch.
  policy.writable_roots.insert(policy.writable_roots.end(), request.extra_write_paths.begin(),
                               request.extra_write_paths.end());
  auto roots = validate_writable_roots(policy.writable_roots);
  if (!roots) return std::unexpected(roots.error().message());
  // Only wrapper_argv changes in this copy, unlike wrap_in_sandbox, which folds the shell's
  // program into the argument list.
  bash_tool::LaunchSettings out = request.plain;
  if (const auto* bw = std::get_if<Bubblewrap>(&backend)) {
    out.wrapper_argv = {display_path(bw->program)};
    auto args = bubblewrap_args(policy, *roots, out.cwd);
    out.wrapper_argv.insert(out.wrapper_argv.end(), args.begin(), args.end());
  } else {
    // SandboxBackend has two alternatives, so not being Bubblewrap means Seatbelt here.
    out.wrapper_argv = {std::string(kSandboxExecProgram)};
    auto args = seatbelt_args(policy, *roots);
    out.wrapper_argv.insert(out.wrapper_argv.end(), args.begin(), args.end());
  }
  return out;
}

std::shared_ptr<const bash_tool::SandboxHooks> make_sandbox_hooks(const SandboxBackend& backend) {
  auto h = std::make_shared<bash_tool::SandboxHooks>();
  // The lambda keeps its own copy of the back end, because the hooks can outlive the reference
  // passed in.
  h->wrap = [backend](const bash_tool::SandboxLaunchRequest& r) { return wrap_launch(backend, r); };
  h->classify_failure = [](std::string_view output, bool network_allowed) {
    return classify_sandbox_failure(output, network_allowed);
  };
  h->find_host_refused_path = [](std::string_view output, const fs::path& dir) -> std::optional<std::string> {
    if (auto p = find_host_refused_path(output, dir)) return display_path(*p);
    return std::nullopt;
  };
  h->sandbox_blocked_note = sandbox_blocked_note;
  h->auto_review_blocked_note = auto_review_blocked_note;
  h->host_refusal_note = [](const std::string& path) { return host_refusal_note(fs::path(path)); };
  h->auto_mode_escalation_note = auto_mode_escalation_note;
  return h;
}

std::shared_ptr<const bash_tool::EnvHooks> make_env_hooks() {
  auto h = std::make_shared<bash_tool::EnvHooks>();
  h->session_environment = [](const std::vector<std::string>& passthrough) { return session_environment(passthrough); };
  h->passthrough_hint = [](std::string_view output, const std::vector<std::string>& passthrough) {
    return build_env_passthrough_hint(output, passthrough);
  };
  return h;
}

}  // namespace qm::sandbox
