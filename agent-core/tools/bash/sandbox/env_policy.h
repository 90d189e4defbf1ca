#pragma once
// Which environment variables a shell session gets: a fixed set that is always passed, plus
// the names the user chose to pass through, stored in "bash_environment.json". Also the hint
// that tells the model when a failed command names a variable the application has but the
// shell was not given.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::sandbox {

// A failure with its context ("read /path", "parse /path") over its cause.
struct EnvConfigError {
  std::string context;
  std::string cause;
  std::string message() const { return context.empty() ? cause : context + ": " + cause; }
};

// Always passed to shell sessions everywhere.
inline constexpr std::string_view kBaseEnvVarNames[] = {"PATH", "HOME", "USER", "SHELL", "LANG",
                                                        "LC_ALL", "TERM", "TZ", "TMPDIR"};
// Always passed on Windows only, after the names above. Elsewhere these are ordinary names: a
// Linux shell gets SYSTEMROOT or TEMP only when the user passes it through.
inline constexpr std::string_view kWindowsBaseEnvVarNames[] = {
    "SYSTEMROOT", "SYSTEMDRIVE", "WINDIR", "COMSPEC", "PATHEXT", "TEMP", "TMP", "USERPROFILE", "USERNAME",
    "HOMEDRIVE", "HOMEPATH", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "PROGRAMFILES", "PROGRAMFILES(X86)",
    "COMMONPROGRAMFILES", "NUMBER_OF_PROCESSORS", "PROCESSOR_ARCHITECTURE"};

inline constexpr std::string_view kWellKnownEnvVarNames[] = {
    "SSH_AUTH_SOCK", "JAVA_HOME", "GOPATH", "GOROOT", "NVM_DIR", "NVM_BIN", "PYENV_ROOT", "RUSTUP_HOME",
    "CARGO_HOME", "VIRTUAL_ENV", "CONDA_PREFIX", "ANDROID_HOME", "DOCKER_HOST", "EDITOR", "LC_CTYPE",
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "no_proxy", "all_proxy"};

enum class EnvPlatform { Unix, Windows };
inline constexpr EnvPlatform kThisEnvPlatform =
#ifdef _WIN32
    EnvPlatform::Windows;
#else
    EnvPlatform::Unix;
#endif

// The always-passed names of this system (of `platform`), in order.
std::vector<std::string> base_env_var_names(EnvPlatform platform = kThisEnvPlatform);
// One of them, ASCII case ignored.
bool is_base_env_var(std::string_view name, EnvPlatform platform = kThisEnvPlatform);
bool is_valid_env_var_name(std::string_view name);
bool is_secret_like_env_var_name(std::string_view name);

// The stored pass-through list (unvalidated); a missing file gives the empty list.
std::expected<std::vector<std::string>, EnvConfigError> load_bash_env_config(const std::filesystem::path& path);
// Validates, trims, sorts and deduplicates the names, then replaces the file in one step (a
// temporary file beside it, renamed over it). Gives the list written.
std::expected<std::vector<std::string>, EnvConfigError> save_bash_env_config(const std::filesystem::path& path,
                                                                             const std::vector<std::string>& names);
// The written form of a list (already normalised).
std::string format_bash_env_config(const std::vector<std::string>& names);

// Reads one variable of the application's environment; swappable for tests.
using EnvLookup = std::optional<std::string> (*)(const std::string& name);
std::optional<std::string> process_env(const std::string& name);

// The session's complete environment: always-passed names and valid pass-through names, in
// byte order, each once, for the variables that are set.
std::vector<std::pair<std::string, std::string>> session_environment(const std::vector<std::string>& passthrough,
                                                                     EnvLookup lookup = process_env);

// The well-known names worth offering: not always passed, not secret-like, set, not chosen yet.
std::vector<std::string> env_suggestions(const std::vector<std::string>& passthrough,
                                         EnvLookup lookup = process_env);

// "[hint: X is set in the app environment but not passed to bash. ...]" or none.
std::optional<std::string> build_env_passthrough_hint(std::string_view output,
                                                      const std::vector<std::string>& passthrough,
                                                      EnvLookup lookup = process_env);

}  // namespace qm::sandbox
