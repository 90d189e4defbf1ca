#pragma once
// Which file-system locations the agent's tools must keep away from: sensitive places that may
// not be read (credentials, password stores, history, browser data, secrets files, the
// application's own data) and places that may not be written (system folders, shell start-up
// files, repository internals, credential stores, start-up locations, agent settings).
//
// Every check looks at a path as written ("." and ".." removed) and at the place the kernel
// really opens (fsys::reached_location: links, /proc/self/cwd, /proc/self/fd/N and a ".." after
// a link followed as the kernel follows them, the part that does not exist yet kept as
// written), so a link inside the workspace that points at ~/.ssh or /etc, or a climb out of
// /proc/self/cwd, is judged by where it leads. A path that runs through a /proc link into
// another mount namespace names no place of ours and is refused as that link ("another
// process's view of the file system"). A relative path is taken against the process's current
// folder, as the kernel takes it: a caller with a folder of its own joins it first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::permission {

namespace fs = std::filesystem;

struct SensitivePathMatch {
  std::string matched;  // the text that matched ("~/.ssh", "/etc/shadow", ".env.local", a root)
  std::string label;    // the category's label as the user reads it
  bool write_only = false;
  bool operator==(const SensitivePathMatch&) const = default;
};

struct CredentialMatch {
  std::string matched;
  std::string label;
  bool operator==(const CredentialMatch&) const = default;
};

// A snapshot of the policy: home folders, the real locations of the absolute patterns and the
// registered application roots. Take one per check (or per pass over many paths).
struct PathPolicy {
  std::vector<fs::path> homes;
  std::vector<std::pair<std::string, std::optional<fs::path>>> absolute_real_locations;
  std::vector<fs::path> protected_roots;
  std::vector<fs::path> exempt_roots;
};

// Process-wide registry, filled at start-up; it only grows.
void register_protected_app_root(const fs::path& folder);
void register_exempt_app_root(const fs::path& folder);

PathPolicy load_path_policy();

// "." dropped, ".." removes the component before it (never above the root); no file access.
fs::path normalize_path(const fs::path& path);
// The real location: the longest existing ancestor resolved, the rest appended as written.
std::optional<fs::path> resolve_path_for_policy(const fs::path& path);

std::optional<fs::path> find_protected_app_root(const std::vector<fs::path>& roots,
                                                const std::vector<fs::path>& exempt, const fs::path& path);
std::optional<SensitivePathMatch> match_sensitive_category(const PathPolicy& policy, const fs::path& path);
std::optional<SensitivePathMatch> classify_sensitive_path(const PathPolicy& policy, const fs::path& path);
// The sensitive categories compiled against one policy snapshot, for a pass over many paths
// (a folder search tests every file it walks): `matches` answers exactly as
// `match_sensitive_category(policy, path).has_value()` does, by comparing texts where that
// check builds and walks a path object per pattern. Immutable once built; shared by threads.
class SensitivePathMatcher {
 public:
  explicit SensitivePathMatcher(const PathPolicy& policy);
  bool matches(std::string_view path) const;

 private:
  struct Root {
    std::string key;
    std::vector<std::string> exempt;  // the exempt roots inside this one
  };
  struct NamePrefix {
    std::string prefix;
    std::vector<std::string> exceptions;
  };
  bool location_matches(std::string_view key) const;
  bool name_matches(std::string_view name) const;

  std::vector<Root> roots_;
  std::vector<std::string> homes_;          // each ends with '/' unless empty
  std::vector<std::string> home_patterns_;  // relative to a home
  std::vector<std::string> places_;         // absolute patterns and their real locations
  std::vector<std::string> names_;
  std::vector<NamePrefix> name_prefixes_;
};

std::optional<CredentialMatch> match_credential_category(const PathPolicy& policy, const fs::path& path);
std::optional<CredentialMatch> classify_credential_path(const PathPolicy& policy, const fs::path& path);
std::optional<SensitivePathMatch> classify_path_against_policy(const fs::path& path);

// The fixed places whose files may not be read (home and absolute patterns of the categories
// that block reads, and the protected application roots), each with its match; only those
// that exist. File-name patterns have no fixed place and are not listed.
std::vector<std::pair<fs::path, SensitivePathMatch>> read_blocked_locations(const PathPolicy& policy);

std::string format_read_blocked(const SensitivePathMatch& match);  // "Read blocked: {label} ({matched})"
// The check of anything that reads a file for the model (the file tools, MCP paths, skills):
// "Read blocked: ..." when the path, as written or where it really leads, is a read-blocked
// place; none otherwise.
std::optional<std::string> read_block_reason(const fs::path& path);

// "Write blocked: protected system directory (...)", "... protected user file (~/...)" or
// "... protected repository path (...)"; judged on the written path and on its real location.
std::optional<std::string> check_protected_write_path(const fs::path& path);

// Path helpers of the permission side.
// Canonical form that also works for paths that do not exist yet; none for a relative path.
std::optional<fs::path> canonicalize_best_effort(const fs::path& path);
// The path, resolved, lies strictly inside the resolved folder.
bool resolves_inside(const fs::path& path, const fs::path& dir);
// Whether a path starts with a prefix, whole components compared.
bool path_starts_with(const fs::path& path, const fs::path& prefix);

struct WorkdirResolution {
  std::optional<fs::path> dir;
  bool known = false;
};
WorkdirResolution resolve_command_workdir(const std::optional<std::string>& workdir,
                                          const std::optional<fs::path>& base, bool cwd_moved);
// A "file:" URL with no host or "localhost" to its local path; none otherwise.
std::optional<fs::path> file_url_to_path(std::string_view uri);

// The home folder the system reports ($HOME, then the password database); none without one.
std::optional<fs::path> home_folder();

}  // namespace qm::permission
