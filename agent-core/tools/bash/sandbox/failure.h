#pragma once
// After a confined command failed: does its output show that the sandbox stopped it (and how:
// the file system, the network, stored credentials), or would the application itself be
// refused the same path? Also the notes the bash tool adds for each outcome, and the recognition of a sandbox
// that could not start at all (bubblewrap refused its namespaces).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/tools/bash/sandbox_seam.h"

namespace qm::sandbox {

namespace fs = std::filesystem;

using bash_tool::SandboxFailure;
using bash_tool::SandboxFailureClass;
using bash_tool::SandboxGrant;

std::string_view failure_class_text(SandboxFailureClass c);  // the words used in the notes

using PatternList = std::vector<std::string_view>;
const PatternList& network_failure_patterns();
const PatternList& sandbox_denial_patterns();
const PatternList& credential_prompt_patterns();

std::optional<std::string> first_matching_line(std::string_view text, const PatternList& patterns);

// Whether a path named in an output line falls in a sensitive category of the path policy.
using SensitivePathTest = std::function<bool(const fs::path&)>;
// The categories of the shared table, with the protected application-data roots first.
bool default_sensitive_path_test(const fs::path& path);

std::optional<SandboxFailure> classify_sandbox_failure(std::string_view output, bool network_allowed,
                                                       const SensitivePathTest& sensitive = default_sensitive_path_test);

std::optional<fs::path> find_host_refused_path(std::string_view output, const fs::path& base);

// A grant is empty when it opens no path and sets neither flag.
bool grant_is_empty(const SandboxGrant& grant);
std::string describe_sandbox_needs(const SandboxGrant& grant);

std::string sandbox_blocked_note(SandboxFailureClass c, bool declined);
std::string auto_review_blocked_note(SandboxFailureClass c);
std::string host_refusal_note(const fs::path& path);
std::string auto_mode_escalation_note(const SandboxGrant& grant);

// A shell that never came up under bubblewrap: the start error (with its standard-error
// summary) names the reason. Gives the error the bash tool reports instead of running the
// command anywhere; none when the failure was not the sandbox's.
std::optional<std::string> sandbox_start_failure(std::string_view start_error);

}  // namespace qm::sandbox
