#pragma once
// Permission manifests of the shell's modules and plug-ins: which named permissions exist, what
// each allows or denies, and the default permission of each module. Constant data, built once
// with the application context and handed to the command-access authority.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm::context {

// One scope entry: a JSON object with a single member, "path" (fs) or "url" (opener).
struct ScopeEntry {
  std::string member;  // "path" or "url"
  std::string value;   // the pattern text
  bool operator==(const ScopeEntry&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeEntry>> scope_allowed;
  std::optional<std::vector<ScopeEntry>> scope_denied;
  std::optional<std::vector<std::uint8_t>> platforms;  // unset in every manifest we carry
  std::uint64_t number = 0;                             // unset (0) in every manifest we carry
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // bare identifiers, or "manifest-key:identifier"
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<std::string> global_value_json;  // absent in every manifest we carry
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// "set_theme" -> "set-theme": permission identifiers never carry "_".
std::string permission_command_part(std::string_view command);

// The whole map: "core", the core modules, "core:window", "dialog", "fs", "opener", "process",
// "updater".
ManifestMap build_manifest_map();

// The commands a permission or set (or a "key:identifier" reference) allows, resolved through
// sets and cross-manifest members, in first-seen order with repeats kept.
std::vector<std::string> allowed_commands_of(const ManifestMap& map, std::string_view manifest_key,
                                             std::string_view identifier);

}  // namespace qm::context
