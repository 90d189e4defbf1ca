#pragma once
// The Linux back end: the bubblewrap argument list that reproduces the sandbox policy with
// mounts, in a user namespace without capabilities. The whole file system is mounted read-only,
// the writable roots writable over it, the hooks and configuration of every repository found in
// them and the start-up files read-only again, and what may not be read is covered by an empty
// inaccessible folder or the null device; a covered folder that holds a writable root (the
// conversation's scratch folder inside the application's data) gets that root bound back.
// Bubblewrap cannot deny a file name wherever it lies, so such files are searched for inside the
// writable roots and covered one by one.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agent-core/tools/bash/sandbox/policy.h"

namespace qm::sandbox {

inline constexpr std::size_t kSecretSearchBudget = 20000;
inline constexpr int kSecretSearchMaxDepth = 8;

void push_mount(std::vector<std::string>& args, std::string_view option, const fs::path& source,
                const fs::path& destination);
bool is_under_tmp(const fs::path& path);
// Appends each file below `dir` whose name is denied to `masks`, and each ".git" entry (a
// repository's folder, or the file of a submodule or worktree) to `git_entries` when given.
// Every entry examined takes one unit of `budget`; ".git" and bulky folders are not entered.
void find_secret_files(const ReadDenials& denials, const fs::path& dir, int depth, std::size_t& budget,
                       std::vector<fs::path>& masks, std::vector<fs::path>* git_entries = nullptr);

// Everything before the shell's own program: the bubblewrap options, "--chdir" and "--".
// `roots` are the validated writable roots.
std::vector<std::string> bubblewrap_args(const SandboxPolicy& policy, const std::vector<fs::path>& roots,
                                         const fs::path& cwd);

}  // namespace qm::sandbox
