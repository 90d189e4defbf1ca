#pragma once
// After a confined command failed: does its output show that the sandbox stopped it (and how:
// the file system, the network, stored credentials), or would the application itself be
// refused the same path? Also the notes the bash tool adds for each outcome, the one-time
// grants the permission gate records for the next run of a command, and the recognition of a
// sandbox that could not start at all (bubblewrap refused its namespaces).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::sandbox {

namespace fs = std::filesystem;

enum class SandboxFailureClass { Filesystem = 0, Network = 1, Credentials = 2 };

std::string_view failure_class_name(SandboxFailureClass c);  // "Filesystem", "Network", "Credentials"
std::string_view failure_class_text(SandboxFailureClass c);  // the words used in the notes

struct SandboxFailure {
  SandboxFailureClass failure_class;
  std::string line;  // trimmed, at most 240 characters
  bool operator==(const SandboxFailure&) const = default;
};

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

// What one approval adds to the sandbox for one command.
struct SandboxGrant {
  std::vector<fs::path> write_paths;
  bool network = false;
  bool unsandboxed = false;
  bool empty() const { return write_paths.empty() && !network && !unsandboxed; }
  bool operator==(const SandboxGrant&) const = default;
};

// Grants recorded by the gate and taken by the bash tool, one per matching run.
class SandboxGrantRegistry {
 public:
  void record(std::string command, std::optional<std::string> workdir, SandboxGrant grant);
  std::optional<SandboxGrant> take(std::string_view command, const std::optional<std::string>& workdir);
  std::size_t size() const;

 private:
  struct Entry {
    std::string command;
    std::optional<std::string> workdir;
    SandboxGrant grant;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};
using SharedGrantRegistry = std::shared_ptr<SandboxGrantRegistry>;

void record_sandbox_grant(SandboxGrantRegistry& registry, std::string command, std::optional<std::string> workdir,
                          SandboxGrant grant);
std::optional<SandboxGrant> take_sandbox_grant(SandboxGrantRegistry& registry, std::string_view command,
                                               const std::optional<std::string>& workdir);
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
