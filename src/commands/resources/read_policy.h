#pragma once
// Which local folders the folder listing and the mention walk may read: the sensitive
// categories that apply on Linux (credentials, password stores, shell history, browser data,
// secrets files, ...) and the application's own data folder. Shell configuration is listed as
// sensitive for writes only and never blocks a read.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::commands {

struct SensitivePathMatch {
  std::string path;   // the matched path as the policy reports it
  std::string label;  // the category label
  bool read_allowed = false;
};

struct PathPolicy {
  std::vector<std::filesystem::path> homes;           // the home folder, then its real location
  std::vector<std::filesystem::path> protected_roots;  // the application's data folders
};

PathPolicy load_path_policy();
// The path as given, with no normalising or resolving.
std::optional<SensitivePathMatch> match_sensitive_category(const PathPolicy& policy, const std::filesystem::path& path);
// The lexically normal form and the resolved form; a read-blocking match wins.
std::optional<SensitivePathMatch> classify_sensitive_path(const PathPolicy& policy, const std::string& path);
std::optional<SensitivePathMatch> classify_path_against_policy(const std::string& path);
// "Read blocked: {label} ({path})"
std::string format_read_blocked(const SensitivePathMatch& m);

}  // namespace qm::commands
