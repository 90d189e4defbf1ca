/*
 * Works out what a bash command would need beyond its sandbox and keeps the list of approved needs
 * until the command runs. compute_sandbox_escape turns the command's outside writes and deletions
 * into folders that may be opened, sets aside targets that have none, and adds network use;
 * escape_json and describe_sandbox_needs render that result. An approved result goes through
 * record into a mutex-guarded list, and take removes it again when command text and working folder
 * are equal. Recording must therefore come before taking, with the same two strings.
 */
#include "agent-core/judgment/permission/sandbox_escape.h"

#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/judgment/bash/network_commands.h"
#include "agent-core/judgment/permission/path_policy.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qm::permission {

namespace fs = std::filesystem;

// Each call appends an entry, so a command approved twice can be taken twice. The callback is
// copied under the lock but called after it is released: the mutex is not recursive, so a callback
// that came back to this object would otherwise deadlock. The list gets copies because the
// callback still needs the arguments.
void ApprovedSandboxEscapes::record(std::string command, std::optional<std::string> workdir, EscapeFacts facts) {
  if (facts.empty()) return;
  Forward forward;
  {
    std::lock_guard guard(mutex_);
    forward = forward_;
    list_.push_back({command, workdir, facts});
  }
  if (forward) forward(command, workdir, facts);
}

// Applies to escapes recorded from now on; those already in the list are not replayed. An empty
// function turns forwarding off, since record tests it before calling.
void ApprovedSandboxEscapes::forward_to(Forward forward) {
  std::lock_guard guard(mutex_);
  forward_ = std::move(forward);
}

// An approval is good for one run, since the match is erased as it is returned. Comparison is
// exact: one extra space in the command misses, and an absent workdir does not equal an empty
// string.
std::optional<EscapeFacts> ApprovedSandboxEscapes::take(const std::string& command,
                                                        const std::optional<std::string>& workdir) {
  std::lock_guard guard(mutex_);
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->command == command && it->workdir == workdir) {
      EscapeFacts facts = std::move(it->facts);
      list_.erase(it);
      return facts;
    }
  }
  return std::nullopt;
}

std::size_t ApprovedSandboxEscapes::size() const {
  std::lock_guard guard(mutex_);
  return list_.size();
}

void record_approved_escape(ApprovedSandboxEscapes& approved, std::string command, std::optional<std::string> workdir,
                            EscapeFacts facts) {
  approved.record(std::move(command), std::move(workdir), std::move(facts));
}

namespace {

// Yields none for arguments that are no object, a missing key or a value that is not a string, so
// malformed tool input never makes the JSON library throw here.
std::optional<std::string> escape_string_arg(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Neither the home folder nor anything above it is ever opened, nor a file-system root.
bool grantable_root(const fs::path& dir) {
  // The parent of "/" is "/" itself, which is how a root is recognised.
  if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
  if (auto home = home_folder()) {
    std::error_code ec;
    auto canonical_home = fs::canonical(*home, ec);
    // The test asks whether home starts with dir, not the reverse: with home /home/ann, the
    // folders /home/ann and /home are refused while /home/ann/data passes.
    if (!ec && path_starts_with(canonical_home, dir)) return false;
  }
  return true;
}

// Finds the existing folder to open for a target: the target itself if it is a folder, else its
// parent. For a new file /data/out/a.txt that is /data/out; if /data/out does not exist, canonical
// fails and there is none. Links are resolved, so grantable_root and the duplicate test compare
// real locations.
std::optional<fs::path> candidate_directory(const fs::path& target) {
  std::error_code ec;
  fs::path dir = fs::is_directory(target, ec) ? target : target.parent_path();
  if (dir.empty()) return std::nullopt;
  auto canonical = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(canonical, ec)) return std::nullopt;
  return canonical;
}

}  // namespace

std::optional<SandboxEscape> compute_sandbox_escape(const nlohmann::json& arguments, const ToolCallContext& context,
                                                    const std::optional<std::string>& network_programs) {
  auto command = escape_string_arg(arguments, "command");
  if (!command || !context.sandbox_enabled) return std::nullopt;
  auto workdir = resolve_command_workdir(escape_string_arg(arguments, "workdir"),
                                         context.workspace ? context.workspace : context.second_folder,
                                         context.second_session_flag);
  std::optional<fs::path> root_dir = context.workspace ? context.workspace : context.second_folder;
  std::vector<fs::path> extra_roots;
  if (context.second_folder) extra_roots.push_back(*context.second_folder);
  (void)root_dir;

  SandboxEscape escape;
  std::vector<fs::path> paths;
  // Sorts a target into one of two lists: a folder that can be opened goes to paths once, anything
  // else to unbounded as written. Just equal folders are merged, so /data and /data/sub may both
  // be listed.
  auto consider = [&](const fs::path& target) {
    auto dir = candidate_directory(target);
    if (!dir || !grantable_root(*dir)) {
      escape.unbounded.push_back(target);
      return;
    }
    for (const auto& p : paths) {
      if (p == *dir) return;
    }
    paths.push_back(*dir);
  };
  for (const auto& target : bash::writes_outside_roots(*command, root_dir, workdir.dir, extra_roots)) consider(target);
  // A deleted folder is opened for writing so that its contents can go; the folder itself is
  // an entry of its parent, which stays read-only (opening the parent would let the command
  // create anything beside it, in the home folder too), so the folder is listed for removal
  // once the run has emptied it.
  std::vector<fs::path> removable;
  for (const auto& deletion : bash::deletions_outside_roots(*command, root_dir, workdir.dir, extra_roots)) {
    // Growth of the unbounded list is the sign that consider found no folder to open; such a
    // deletion must not become removable, as a removable folder has to be a writable root too.
    std::size_t before = escape.unbounded.size();
    consider(deletion);
    if (escape.unbounded.size() != before) continue;
    std::error_code ec;
    // symlink_status does not follow a final link, so a deleted link to a folder is not listed for
    // removal. Deleting the file /data/old/x opens /data/old but does not list it either.
    if (!fs::is_directory(fs::symlink_status(deletion, ec))) continue;
    auto canonical = fs::canonical(deletion, ec);
    if (ec) continue;
    if (std::find(removable.begin(), removable.end(), canonical) == removable.end()) removable.push_back(canonical);
  }

  // Text supplied by the caller takes precedence; the command is examined for destinations only
  // without it. A network grant for the session drops the need altogether.
  std::optional<std::string> detail = network_programs;
  if (!detail) detail = bash::network_destinations(*command);
  bool wants_network = detail.has_value() && !context.session_network_granted;
  if (wants_network) {
    escape.facts = EscapeFacts{paths, true, false, removable};
    escape.network = detail;
  } else if (!paths.empty()) {
    escape.facts = EscapeFacts{paths, false, false, removable};
  }
  // Unbounded targets alone still give a result, but one without facts, so callers must check
  // facts separately.
  if (!escape.facts && escape.unbounded.empty() && !escape.network) return std::nullopt;
  return escape;
}

std::optional<EscapeFacts> bash_escape_facts(std::string_view tool, const nlohmann::json& arguments,
                                             const ToolCallContext& context) {
  if (tool != "bash") return std::nullopt;
  auto escape = compute_sandbox_escape(arguments, context, std::nullopt);
  if (!escape) return std::nullopt;
  return escape->facts;
}

std::optional<std::string> bash_network_programs(std::string_view command) {
  auto destinations = bash::network_destinations(command);
  if (!destinations) return std::nullopt;
  // "curl -> example.org, ssh -> box": the program is the text before each " -> ".
  std::vector<std::string> names;
  std::string_view rest = *destinations;
  while (!rest.empty()) {
    auto comma = rest.find(", ");
    // Without a further comma, find gives npos and substr takes the whole rest; an item without an
    // arrow is likewise kept whole as the name. "curl -> a, curl -> b" comes out as "curl".
    std::string_view item = rest.substr(0, comma);
    auto arrow = item.find(" -> ");
    std::string name(item.substr(0, arrow));
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!name.empty() && !seen) names.push_back(std::move(name));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return joined;
}

nlohmann::json escape_json(const std::optional<SandboxEscape>& escape) {
  if (!escape) return nullptr;
  bool has_roots = escape->facts && !escape->facts->writable_roots.empty();
  // Removable folders need no test of their own, because compute_sandbox_escape lists them among
  // the writable roots as well.
  if (!has_roots && escape->unbounded.empty() && !escape->network) return nullptr;
  nlohmann::json unbounded = nlohmann::json::array();
  for (const auto& p : escape->unbounded) unbounded.push_back(p.string());
  nlohmann::json roots = nlohmann::json::array();
  if (escape->facts) {
    for (const auto& p : escape->facts->writable_roots) roots.push_back(p.string());
  }
  nlohmann::json out = nlohmann::json::object();
  out["network"] = escape->network ? nlohmann::json(*escape->network) : nlohmann::json(nullptr);
  out["unbounded"] = std::move(unbounded);
  out["writable_roots"] = std::move(roots);
  return out;
}

// Running unsandboxed covers the other needs, so it is reported alone. Otherwise network, a root
// /data and a removable /data/old give "network access and write access to /data and removal of
// /data/old"; empty facts give an empty string.
std::string describe_sandbox_needs(const EscapeFacts& facts) {
  if (facts.unsandboxed) return "outside the sandbox";
  std::vector<std::string> parts;
  if (facts.network) parts.emplace_back("network access");
  if (!facts.writable_roots.empty()) {
    std::string w = "write access to ";
    for (std::size_t i = 0; i < facts.writable_roots.size(); ++i) {
      if (i) w += ", ";
      w += facts.writable_roots[i].string();
    }
    parts.push_back(std::move(w));
  }
  if (!facts.removable_folders.empty()) {
    std::string r = "removal of ";
    for (std::size_t i = 0; i < facts.removable_folders.size(); ++i) {
      if (i) r += ", ";
      r += facts.removable_folders[i].string();
    }
    parts.push_back(std::move(r));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " and ";
    out += parts[i];
  }
  return out;
}

}  // namespace qm::permission
