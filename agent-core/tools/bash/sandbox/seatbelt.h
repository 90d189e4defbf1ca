#pragma once
// The macOS back end: a sandbox-exec profile. Paths never enter the profile text; they are
// profile parameters passed with "-D", so blanks, quotes or parentheses in a path need no
// escaping. Only fixed file-name patterns are written into the text, as escaped regexes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/tools/bash/sandbox/policy.h"

namespace qm::sandbox {

inline constexpr std::string_view kSandboxExecProgram = "/usr/bin/sandbox-exec";

using ProfileParams = std::vector<std::pair<std::string, fs::path>>;

std::string add_profile_param(ProfileParams& params, std::string_view prefix, const fs::path& path);
std::string escape_profile_regex(std::string_view text);

// The profile text; `params` receives its parameters in order.
std::string seatbelt_profile(const SandboxPolicy& policy, const std::vector<fs::path>& roots, ProfileParams& params);

// "-p", the profile, "-D" "NAME=path" for each parameter, then "--".
std::vector<std::string> seatbelt_args(const SandboxPolicy& policy, const std::vector<fs::path>& roots);

}  // namespace qm::sandbox
