// Path-like texts in calls, judged by the injected path policy.

#include "agent-core/mcp/path_checks.h"

#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/read/util.h"
#include "platform/text/utf8_lossy.h"

namespace qm::mcp {
namespace {

// Path-like strings from tool arguments, resource URIs and prompt arguments are gathered here and
// put to the caller's policy. The three entry points feed check_path_argument, which trims the
// text, drops what has no path shape and passes the rest to judge. A returned string is the reason
// for refusal, and nullopt means no objection was found. No state is kept between calls.
bool looks_like_path(std::string_view t) {
  if (t.starts_with('/')) return true;
  if (t.size() >= 2 && (t.starts_with("~/") || t.starts_with("./"))) return true;
  return t.size() >= 3 && t.starts_with("../");
}

// The read rule is asked first, so a path both rules refuse reports the read reason. An unset
// callback raises no objection.
std::optional<std::string> judge(const std::filesystem::path& path, const McpPathPolicy& policy) {
  if (policy.read_block_reason)
    if (auto r = policy.read_block_reason(path)) return r;
  if (policy.protected_write_reason)
    if (auto r = policy.protected_write_reason(path)) return r;
  return std::nullopt;
}

// Only member values are visited, not keys, and numbers, booleans and null yield nothing.
std::optional<std::string> walk(const Json& value, const McpPathPolicy& policy) {
  if (value.is_string()) return check_path_argument(value.get_ref<const std::string&>(), policy);
  if (value.is_array() || value.is_object()) {
    // Object members come in key order: the object keeps its keys sorted.
    for (const auto& v : value)
      if (auto r = walk(v, policy)) return r;
  }
  return std::nullopt;
}

}  // namespace

McpPathPolicy gate_path_policy() {
  McpPathPolicy p;
  p.read_block_reason = [](const std::filesystem::path& path) { return permission::read_block_reason(path); };
  p.protected_write_reason = [](const std::filesystem::path& path) {
    return permission::check_protected_write_path(path);
  };
  p.home = permission::home_folder();
  return p;
}

std::optional<std::string> check_path_argument(std::string_view text, const McpPathPolicy& policy) {
  const std::string_view t = agent::read::trim_unicode(text);
  if (t.empty() || t.size() > kPathArgumentLimit || !looks_like_path(t)) return std::nullopt;
  std::filesystem::path path(t);
  // With home /home/u, "~/a/b" becomes /home/u/a/b. When home is unknown the tilde stays and the
  // path is judged as written.
  if (t.starts_with("~/") && policy.home) path = *policy.home / std::string(t.substr(2));
  return judge(path, policy);
}

std::optional<std::string> check_tool_arguments(const Json& arguments, const McpPathPolicy& policy) {
  return walk(arguments, policy);
}

std::optional<std::string> check_resource_uri(std::string_view uri, const McpPathPolicy& policy) {
  if (auto r = check_path_argument(uri, policy)) return r;
  auto path = permission::file_url_to_path(uri);
  if (!path) return std::nullopt;
  // The decoded path goes through the text check so that the write rule applies too, which the
  // direct call below does not ask.
  if (auto r = check_path_argument(text::utf8_lossy(path->string()), policy)) return r;
  // This judges the path itself, covering one that the text check passed over for its shape or
  // length, or that the lossy conversion changed.
  if (policy.read_block_reason) return policy.read_block_reason(*path);
  return std::nullopt;
}

std::optional<std::string> check_prompt_arguments(const std::map<std::string, std::string>& arguments,
                                                  const McpPathPolicy& policy) {
  for (const auto& [name, value] : arguments)
    if (auto r = check_path_argument(value, policy)) return r;
  return std::nullopt;
}

}  // namespace qm::mcp
