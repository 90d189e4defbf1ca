#pragma once
// The shell tool's settings as the interface sees them: the environment pass-through list
// (read and replaced) and whether an OS sandbox can confine the shell on this machine.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qm::commands {
class Call;
}

namespace qm::commands::bash_environment {

struct BashEnvironmentView {
  std::vector<std::string> allowlist;
  std::vector<std::string> passthrough;
  std::vector<std::string> suggestions;
  nlohmann::ordered_json to_json() const;
};

BashEnvironmentView build_bash_environment_view(const std::vector<std::string>& passthrough);

// `path` is the process-wide settings file path, none before start-up has set it. Failures
// throw with the error's text (context, a colon and a blank, then the cause).
BashEnvironmentView get_bash_environment(const std::optional<std::filesystem::path>& path);
BashEnvironmentView set_bash_environment(const std::optional<std::filesystem::path>& path,
                                         const std::vector<std::string>& passthrough);

nlohmann::ordered_json sandbox_status_json();

namespace ipc {
nlohmann::ordered_json get_bash_environment(commands::Call& call);
nlohmann::ordered_json set_bash_environment(commands::Call& call);
nlohmann::ordered_json get_sandbox_status(commands::Call& call);
}  // namespace ipc

}  // namespace qm::commands::bash_environment
