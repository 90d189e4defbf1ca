#pragma once
// How a persistent shell is started. This is the seam between the shell sessions and the
// sandbox: a plain launch leaves `wrapper_argv` empty; the sandbox side puts its launcher in
// front of the shell (for bubblewrap: {"bwrap", ...its arguments..., "--"}) and may replace the
// environment. The session layer starts exactly `shell_argv(settings)` in `cwd` and never looks
// inside the wrapper, so every command written to the shell runs wherever the wrapper put it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::bash_tool {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct LaunchSettings {
  // Argv placed before the shell program; empty for an unconfined shell.
  std::vector<std::string> wrapper_argv;
  // The shell program: a bare name found through PATH, or a path.
  std::string program = "bash";
  // Working directory of the started process (the wrapper's, when there is one).
  std::filesystem::path cwd;
  // Absent: the shell inherits this process's environment. Present: exactly these pairs.
  std::optional<EnvList> env;
};

// Same wrapper, program, environment (pairs in order) and working directory (compared
// component by component). A session whose settings differ from the wanted ones is restarted.
bool same_launch(const LaunchSettings& a, const LaunchSettings& b);

// The full argv started for these settings: wrapper, program, and the arguments that make the
// shell speak the command protocol (see shell_session.h).
std::vector<std::string> shell_argv(const LaunchSettings& settings);

}  // namespace qm::bash_tool
