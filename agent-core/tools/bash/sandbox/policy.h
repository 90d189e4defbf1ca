#pragma once
// What a confined shell may do: the writable roots, the paths it may not read, the start-up
// files and git internals it may not change, and whether it has the network. The policy is a
// plain value built afresh for every launch; the back ends (bubblewrap on Linux, a sandbox-exec
// profile on macOS) turn it into the program and arguments the shell is started with.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::sandbox {

namespace fs = std::filesystem;

struct SandboxPolicy {
  std::vector<fs::path> writable_roots;  // raw, validated only by wrap_in_sandbox
  std::vector<fs::path> protected_roots;
  std::vector<fs::path> exempt_roots;
  std::optional<fs::path> home_dir;
  std::optional<fs::path> temp_root;  // never set by build_sandbox_policy
  bool network_enabled = false;
  // The conversation's own scratch folder: of all writable roots, the only one that is opened
  // when it lies inside a protected application root.
  std::optional<fs::path> scratch_dir;
};

struct Seatbelt {
  bool operator==(const Seatbelt&) const = default;
};
struct Bubblewrap {
  fs::path program;
  bool operator==(const Bubblewrap&) const = default;
};
using SandboxBackend = std::variant<Seatbelt, Bubblewrap>;

// How a shell process is started. An absent `env` means the inherited environment.
struct LaunchSettings {
  std::string program;
  std::vector<std::string> args;
  fs::path cwd;
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
  bool operator==(const LaunchSettings&) const = default;
};

struct SandboxConfigError {
  enum class Kind { FilesystemRootWritable, InvalidWritableRoot };
  Kind kind;
  fs::path root;  // the root as the caller passed it (InvalidWritableRoot only)
  std::string message() const;
};

struct ReadDenials {
  std::vector<fs::path> deny_paths;
  std::vector<std::string> deny_names;
  std::vector<std::pair<std::string, std::vector<std::string>>> deny_prefixes;
  // A folder that may not be read except the paths inside it: the exempt folders of an
  // application root, and the writable roots that lie inside a denied folder.
  std::vector<std::pair<fs::path, std::vector<fs::path>>> deny_with_exceptions;
};

struct SandboxFacts {
  std::vector<std::string> writable_roots;
  std::optional<std::string> temp_channel;
  bool network_enabled = false;
  bool operator==(const SandboxFacts&) const = default;
};

// The path policy's two process-wide root lists (protected application data, and the exempt
// folders inside it). They come from the permission layer's registry, which start-up fills;
// a test may install another reader.
struct PolicyRoots {
  std::vector<fs::path> protected_roots;
  std::vector<fs::path> exempt_roots;
};
void set_policy_roots_source(std::function<PolicyRoots()> source);
PolicyRoots current_policy_roots();

// The sensitive-category table shared with the path policy's read checks.
enum class PatternKind { Home, Absolute, Name, Prefix };
struct SensitivePattern {
  PatternKind kind;
  std::string_view text;
  std::vector<std::string_view> allowed;  // Prefix only
};
enum class PlatformScope { All, MacOS, Linux };
struct SensitiveCategory {
  std::string_view key;
  std::string_view label;
  PlatformScope platform;
  bool read_after_question;  // used by the path policy's read checks, not by the sandbox
  std::vector<SensitivePattern> patterns;
};
const std::vector<SensitiveCategory>& sensitive_categories();
bool applies_on_this_host(PlatformScope scope);

// Home-relative names whose change would run code at the next login or git call.
inline constexpr std::string_view kProtectedStartupFiles[] = {
    ".bashrc", ".zshrc", ".profile", ".bash_profile", ".bash_login", ".zshenv",
    ".zlogin", ".zprofile", ".ssh/", ".gnupg/", ".gitconfig"};

SandboxPolicy build_sandbox_policy(const std::optional<fs::path>& working_directory, const fs::path& scratch_dir,
                                   bool network_allowed);

// Canonical, absolute, existing directories, first failure decides; duplicates dropped.
std::expected<std::vector<fs::path>, SandboxConfigError> validate_writable_roots(const std::vector<fs::path>& roots);

ReadDenials collect_read_denials(const SandboxPolicy& policy, const std::vector<fs::path>& validated_roots);

// The shell's launch rewritten to run confined; cwd and env are carried over.
std::expected<LaunchSettings, SandboxConfigError> wrap_in_sandbox(const SandboxBackend& backend,
                                                                  const SandboxPolicy& policy, LaunchSettings launch);

std::optional<SandboxFacts> describe_sandbox(const std::optional<fs::path>& working_directory,
                                             const std::optional<fs::path>& scratch_dir, bool active,
                                             bool network_allowed);

// The home-relative start-up files as absolute paths, resolved, consecutive repeats dropped.
std::vector<fs::path> protected_startup_paths(const fs::path& home);

// Path helpers of this module.
bool path_starts_with(const fs::path& path, const fs::path& base);  // component by component
bool is_strict_descendant(const fs::path& candidate, const fs::path& base);
fs::path resolve_path(const fs::path& path);  // canonical existing prefix; unchanged when relative
std::string display_path(const fs::path& path);  // invalid UTF-8 becomes U+FFFD
std::optional<fs::path> home_directory();

std::string join_with_slash(std::string_view a, std::string_view b);
std::optional<fs::path> join_safe_component(const fs::path& base, std::string_view name);

}  // namespace qm::sandbox
