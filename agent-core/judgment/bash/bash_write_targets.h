#pragma once
// What a command visibly writes or deletes, whether it changes the persistent shell's state,
// and which of its security warnings a sandbox makes moot. Works on the command text and its
// cached analysis; path resolution reads the file system (canonical forms, links, existence)
// but never changes it.

#include "agent-core/judgment/bash/bash_security.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::bash {

namespace fs = std::filesystem;

struct SandboxWriteContext {
  std::vector<fs::path> writable_roots;  // only whether it is empty matters here
  std::optional<fs::path> working_directory;
  bool working_directory_known = false;
  bool sandbox_applies = false;
};

// The roots inside which a write or deletion counts as allowed, each kept as given and, when
// the file system gives one, in canonical form.
struct PathScope {
  std::vector<fs::path> roots;
};

// The path policy's protected-write check: the block message for a path, or none.
using ProtectedWriteCheck = std::function<std::optional<std::string>(const fs::path&)>;

std::string blank_heredoc_bodies(std::string_view command);
std::vector<std::string> split_simple_commands(std::string_view text);
std::vector<std::string> write_targets(std::string_view command);
std::vector<std::string> deletion_targets(std::string_view command);

fs::path resolve_target_path(std::string_view target, const std::optional<fs::path>& base);
fs::path canonicalize_existing_prefix(const fs::path& path);
std::optional<fs::path> normalize_target_path(const fs::path& path, bool resolve_final_link);
// Lexical normalisation: "." dropped, ".." removes the component before it, root kept.
fs::path lexically_normalized(const fs::path& path);

bool changes_shell_state(std::string_view command);

// The warning text that remains for a Warn command once the warnings a sandbox makes moot are
// dropped; none when nothing remains or the command did not warn.
std::optional<std::string> filter_warnings_for_sandbox(std::string_view command, const CommandSummary& summary,
                                                       const SandboxWriteContext& context,
                                                       const ProtectedWriteCheck& protected_write);

PathScope new_path_scope(const fs::path& base, const std::vector<fs::path>& extra_roots);
bool scope_contains(const PathScope& scope, const fs::path& path);
bool is_inside_path_scope(const PathScope& scope, const fs::path& path, bool resolve_final_link);

std::vector<fs::path> writes_outside_roots(std::string_view command, const std::optional<fs::path>& working_directory,
                                           const std::optional<fs::path>& base,
                                           const std::vector<fs::path>& extra_roots);
// Every existing deletion target outside the roots, in order, without repeats.
std::vector<fs::path> deletions_outside_roots(std::string_view command, const std::optional<fs::path>& working_directory,
                                              const std::optional<fs::path>& base,
                                              const std::vector<fs::path>& extra_roots);
std::optional<fs::path> first_deletion_outside_roots(std::string_view command,
                                                     const std::optional<fs::path>& working_directory,
                                                     const std::optional<fs::path>& base,
                                                     const std::vector<fs::path>& extra_roots);

}  // namespace qm::bash
