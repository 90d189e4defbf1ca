/*
 * Sorts one tool call into four outcomes: run it, refuse it, ask the user, or send it to a
 * reviewer. classify_tool_call is the entry; it passes bash commands to classify_bash and MCP
 * calls to classify_mcp, and the first test that returns decides. The order of those tests is the
 * policy, because a refusal has to win over a warning and a warning over a stored grant.
 * Escalation turns a needed question into AskUser or, in the Judged mode, into a ReviewCall whose
 * facts compute_action_facts gathers from the same arguments.
 */
#include "agent-core/judgment/permission/classifier.h"

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/judgment/bash/network_commands.h"
#include "agent-core/judgment/bash/sandbox_need.h"
#include "agent-core/judgment/bash/writing_options.h"
#include "platform/net/address.h"

#include <array>

namespace qm::permission {

namespace fs = std::filesystem;

namespace {

// Arguments that are no object, a missing key and a value of another type all give nullopt, so
// callers treat a malformed argument as an absent one. An empty string still counts as present.
std::optional<std::string> string_arg(const nlohmann::json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether the fetch tool would take the address at all: the same scheme reading it uses.
bool is_web_scheme(std::string_view url) {
  auto scheme = net::leading_url_scheme(url);
  return scheme && (*scheme == "http" || *scheme == "https");
}

// Counts characters by skipping continuation bytes, the ones of the form 10xxxxxx. The two bytes
// C3 A9 count as one: C3 masked with C0 is C0, while A9 masked is 80. Malformed text is not
// detected.
std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Byte offset of the first `count` characters.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested before the increment, so the offset is that of the first byte after the prefix and
      // a cut there does not split a character. With one-, two- and one-byte characters and a
      // count of 2, the third character starts at byte 3, and 3 is returned.
      if (seen == count) return i;
      ++seen;
    }
  }
  return text.size();
}

// Yolo mode has no card to fall back on, so a credential write that other modes would ask about
// ends as a refusal with this text.
std::string yolo_refusal(const CredentialMatch& m) {
  return "Write blocked: " + m.label + " (" + m.matched +
         "). This location is protected in yolo mode; ask the user to make this change or switch to a mode that can "
         "ask.";
}

// Holds references and a view into the caller's data, so it may live only as long as the call
// being classified. The mode picks the form of the question: Judged gives a ReviewCall, any other
// mode an AskUser.
struct Escalation {
  GateMode mode;
  const ToolCallContext& context;
  std::string_view tool;
  const nlohmann::json& arguments;

  ToolRequirement with_warning(std::string subject, WarningKind kind, std::string detail) const {
    CardWarning warning{kind, std::move(detail)};
    if (mode == GateMode::Judged) {
      ActionFacts facts = compute_action_facts(tool, arguments, context);
      // Replaces the subject that compute_action_facts derived from the arguments, so the reviewer
      // sees the same subject the user's card would show.
      facts.subject = std::move(subject);
      facts.review_category = std::string(to_text(kind));
      facts.warning = std::move(warning);
      return ReviewCall{std::move(facts)};
    }
    return AskUser{std::move(subject), std::move(warning)};
  }

  // For questions without a specific danger. The category travels only with the reviewer's facts;
  // an AskUser made here carries no warning and drops it.
  ToolRequirement plain(std::string subject, std::string_view category) const {
    if (mode == GateMode::Judged) {
      ActionFacts facts = compute_action_facts(tool, arguments, context);
      facts.subject = std::move(subject);
      facts.review_category = std::string(category);
      return ReviewCall{std::move(facts)};
    }
    return AskUser{std::move(subject), std::nullopt};
  }
};

// The second folder serves as root only when there is no workspace. With neither, the result is
// empty and callers go on without a root.
std::optional<fs::path> root_dir_of(const ToolCallContext& c) { return c.workspace ? c.workspace : c.second_folder; }

// Lists the second folder even when root_dir_of already returned it, so without a workspace the
// same folder is both the root and an extra root.
std::vector<fs::path> extra_roots_of(const ToolCallContext& c) {
  std::vector<fs::path> roots;
  if (c.second_folder) roots.push_back(*c.second_folder);
  return roots;
}

// Used by both classify_bash and compute_action_facts, so the decision and the facts shown for it
// read relative targets from the same folder.
WorkdirResolution workdir_of(const ToolCallContext& c, const nlohmann::json& arguments) {
  return resolve_command_workdir(string_arg(arguments, "workdir"), root_dir_of(c), c.second_session_flag);
}

// A relative path is judged both as written and under the workspace, and callers act on a match of
// either reading. With workspace /w, "a/b" gives "a/b" and "/w/a/b"; an absolute path gives just
// itself.
std::vector<fs::path> path_candidates(const std::string& path, const ToolCallContext& c) {
  std::vector<fs::path> out{fs::path(path)};
  if (fs::path(path).is_relative() && c.workspace) out.push_back(*c.workspace / path);
  return out;
}

// What asks about a command whatever the sandbox and the grants: a change of git configuration
// (it can name a hook folder, a pager or an alias that runs later, outside the sandbox) and a
// file written through an option whose name is only known at run time.
std::optional<std::string> option_write_warning(std::string_view command) {
  // The first effect that fits decides the text; later ones are not added to it.
  for (const auto& effect : bash::command_option_effects(command)) {
    if (effect.kind == bash::OptionEffectKind::ChangesGitConfig) {
      std::string what = effect.target.empty() ? std::string("any key") : effect.target;
      // These two options set configuration for the git run they stand on, so the text speaks of
      // running git and not of changing its settings, and runs_code is not consulted.
      if (effect.option == "-c" || effect.option == "--config-env")
        return "Runs git with configuration that can run programs (" + what + ")";
      if (effect.runs_code) return "Changes git configuration that can run programs (" + what + ")";
      return "Changes git configuration (" + what + ")";
    }
    // A dollar sign or backtick is expanded by the shell, so the real file name does not exist yet
    // and no path check can judge it. A target such as "$OUT" asks for that reason.
    if (effect.kind == bash::OptionEffectKind::WritesFile &&
        effect.target.find_first_of("$`") != std::string::npos)
      return "Writes to a file named only at run time: " + effect.option + " " + effect.target;
  }
  return std::nullopt;
}

// Works from refusals, through warnings that no command grant lifts, to the sandbox and grant
// tests. Moving the grant test up would let a remembered command family hide a warning.
ToolRequirement classify_bash(GateMode mode, const ToolCallContext& context, const nlohmann::json& arguments,
                              const GrantSet& grants) {
  auto command = string_arg(arguments, "command");
  // Without a command string there is nothing to analyze, so no card is raised.
  if (!command) return NoCheck{};
  const Escalation esc{mode, context, "bash", arguments};
  auto summary = bash::analyze_command_cached(*command);
  // Stands before any look at the mode, so a blocked command is refused in Yolo mode as well.
  if (summary.outcome.is_block()) return Blocked{summary.outcome.message};

  auto workdir = workdir_of(context, arguments);
  auto root_dir = root_dir_of(context);
  auto extra_roots = extra_roots_of(context);

  // A write target that is a protected location (system folders, shell start-up files,
  // repository internals), judged where it really leads, is refused in every mode, as the
  // write and edit tools refuse it.
  {
    // Stays empty when no working folder could be resolved; protected_write_reason then judges the
    // targets without a base.
    std::vector<fs::path> bases;
    if (workdir.dir) bases.push_back(*workdir.dir);
    if (auto reason = protected_write_reason(*command, bases)) return Blocked{*reason};
  }

  // Skipped in Yolo mode, which does not ask. In the other modes it precedes the credential test,
  // so a command that does both is reported as an outside deletion.
  if (mode != GateMode::Yolo) {
    if (auto deletion = bash::first_deletion_outside_roots(*command, root_dir, workdir.dir, extra_roots))
      return esc.with_warning(*command, WarningKind::OutsideDeletion,
                              "Permanently deletes an existing path outside the workspace: " + deletion->string());
  }
  // Has to come before the Yolo return below, because that mode still refuses credential writes
  // while it lets the remaining cases run.
  if (auto credential = first_credential_target(*command, workdir.dir)) {
    if (mode == GateMode::Yolo) return Blocked{yolo_refusal(*credential)};
    return esc.with_warning(*command, WarningKind::SensitiveWrite,
                            "Writes to a " + credential->label + " (" + credential->matched + ")");
  }
  // From here on the tests can only lead to questions, which this mode does not put.
  if (mode == GateMode::Yolo) return NoCheck{};

  if (auto warning = option_write_warning(*command)) return esc.with_warning(*command, WarningKind::Security, *warning);

  bash::SandboxWriteContext write_context;
  if (root_dir) write_context.writable_roots.push_back(*root_dir);
  if (context.second_folder) write_context.writable_roots.push_back(*context.second_folder);
  write_context.working_directory = workdir.dir;
  write_context.working_directory_known = workdir.known;
  write_context.sandbox_applies = context.sandbox_enabled;
  // The session's network grant counts only together with the sandbox. With the sandbox off, false
  // is passed even if the grant was given.
  bool network_allowed = context.sandbox_enabled && context.session_network_granted;
  // Handed over as a function so that the sandbox analysis applies the same protected-path rule as
  // the write and edit tools.
  auto protected_check = [](const fs::path& p) { return check_protected_write_path(p); };
  if (auto need = bash::sandbox_need(*command, summary, network_allowed, write_context, protected_check)) {
    // The category arrives as text. A name that parse_warning_kind does not know falls back to
    // Security, so the warning is raised in any case.
    auto kind = parse_warning_kind(need->category).value_or(WarningKind::Security);
    return esc.with_warning(*command, kind, need->text);
  }
  // With the sandbox on, command grants are not consulted: a write outside the roots asks each
  // time, and whatever passed the tests above runs without a card.
  if (context.sandbox_enabled) {
    if (!bash::writes_outside_roots(*command, root_dir, workdir.dir, extra_roots).empty())
      return esc.plain(*command, "out_of_workspace_write");
    return NoCheck{};
  }
  // Outside the sandbox a grant is needed for each family in the command. One made of "git log"
  // and "ls" segments needs both "bash:git log" and "bash:ls" in the set, or it asks.
  if (command_families_granted(grants, *command)) return NoCheck{};
  return esc.plain(*command, "unsandboxed_bash");
}

// Has three outcomes: NoCheck when the reading tool will refuse the file, a question when the file
// may be read with consent, and nullopt when no rule matches and the caller goes on.
std::optional<ToolRequirement> sensitive_read_check(const Escalation& esc, const std::string& path_text) {
  std::optional<SensitivePathMatch> asking;
  for (const auto& candidate : path_candidates(path_text, esc.context)) {
    auto m = classify_sensitive_path(load_path_policy(), candidate);
    if (!m) continue;
    if (!m->write_only) return ToolRequirement{NoCheck{}};  // the reading tool refuses it itself
    // Only noted, not returned, because a later candidate may still match a rule that ends in
    // NoCheck. The first match supplies the label.
    if (!asking) asking = m;
  }
  if (asking)
    return esc.with_warning(path_text, WarningKind::SensitiveRead,
                            "Reads a " + asking->label + " file, which may contain secrets: " + asking->matched);
  return std::nullopt;
}

ToolRequirement classify_mcp(const Escalation& esc, const std::string& subject, const GrantSet& grants) {
  auto server = string_arg(esc.arguments, "server");
  auto name = string_arg(esc.arguments, "tool");
  // Without both names neither the hints nor the grants can be looked up, so the call asks.
  if (!server || !name) return esc.plain(subject, "mcp_call");
  auto it = esc.context.mcp_hints.find({*server, *name});
  if (it != esc.context.mcp_hints.end()) {
    // Tested before the read-only hint and the grants, so a tool declared destructive asks again
    // even after the user has granted it.
    if (it->second.destructive)
      return esc.with_warning(subject, WarningKind::McpDestructive,
                              "The MCP server declares " + *server + "/" + *name + " as destructive");
    // The server's own read-only claim counts only when trust_annotations is set; otherwise a
    // grant or an answer is still needed.
    if (it->second.read_only && it->second.trust_annotations) return NoCheck{};
  }
  if (mcp_grant_matches(grants, *server, *name)) return NoCheck{};
  return esc.plain(subject, "mcp_call");
}

// Numbers, booleans and null pass unchanged. An array or object keeps its structure up to 2000
// characters of JSON text; a longer one becomes a shortened string, so a reader must accept either
// type.
nlohmann::json review_value(const nlohmann::json& value) {
  if (value.is_string()) return truncate_for_review(value.get<std::string>());
  if (value.is_array() || value.is_object()) {
    std::string text = value.dump();
    if (utf8_length(text) > 2000) return truncate_for_review(text);
  }
  return value;
}

}  // namespace

// Names must match exactly. Adding one to the read-only list has a large effect:
// classify_tool_call then returns from its read-only branch, before grants and the plain question.
ToolKind tool_kind(std::string_view tool) {
  // The size must equal the number of names. A larger one would leave empty entries, and an empty
  // tool name would then count as read-only.
  static constexpr std::array<std::string_view, 9> kRead{"read",      "grep",       "glob",
                                                         "skill",     "ask_user",   "web_fetch",
                                                         "web_search", "mcp_schema", "mcp_resource_read"};
  for (auto t : kRead) {
    if (t == tool) return ToolKind::ReadOnly;
  }
  if (tool == "edit" || tool == "write" || tool == "mcp_tool_use") return ToolKind::Mutating;
  return ToolKind::Other;
}

// Tools that tool_kind does not know, bash among them, come out as Exec, so a new tool starts in
// that tier until it is listed.
ToolTier tool_tier(std::string_view tool) {
  switch (tool_kind(tool)) {
    case ToolKind::ReadOnly: return ToolTier::Read;
    case ToolKind::Mutating: return ToolTier::Write;
    case ToolKind::Other: return ToolTier::Exec;
  }
  return ToolTier::Exec;
}

std::string tool_call_subject(std::string_view tool, const nlohmann::json& arguments) {
  std::optional<std::string> s;
  if (tool == "bash" || tool == "kill_shell") {
    s = string_arg(arguments, "command");
  } else if (tool == "edit" || tool == "read" || tool == "write") {
    s = string_arg(arguments, "path");
  } else if (tool == "web_fetch") {
    s = string_arg(arguments, "url");
  } else if (tool == "mcp_tool_use") {
    auto server = string_arg(arguments, "server");
    auto name = string_arg(arguments, "tool");
    if (server && name) s = *server + "/" + *name;
  } else if (tool == "mcp_resource_read") {
    auto server = string_arg(arguments, "server");
    auto uri = string_arg(arguments, "uri");
    if (server && uri) s = *server + ": " + *uri;
  }
  // A missing argument, or half of a server and tool pair, falls back to the tool's name. An
  // argument that is present but empty is kept, so the subject can be empty.
  return s ? *s : std::string(tool);
}

// The limit counts characters, not bytes, and the marker is added after the cut, so the result is
// a little longer than 2000. A text of 2500 characters keeps its first 2000 and reports 500
// truncated.
std::string truncate_for_review(std::string_view text) {
  std::size_t chars = utf8_length(text);
  if (chars <= 2000) return std::string(text);
  std::string out(text.substr(0, utf8_prefix_bytes(text, 2000)));
  out += "\xE2\x80\xA6[truncated " + std::to_string(chars - 2000) + " chars]";
  return out;
}

nlohmann::json reviewer_tool_input(std::string_view tool, const nlohmann::json& arguments) {
  struct Row {
    std::string_view tool;
    std::vector<const char*> keys;
  };
  // Only the listed keys reach the reviewer for these tools, so a new argument that matters to the
  // decision needs an entry here. An empty list gives an empty object.
  static const std::vector<Row> rows{
      {"bash", {"command", "workdir"}},
      {"edit", {"path", "old_string", "new_string", "replace_all"}},
      {"read", {"path", "offset", "limit"}},
      {"grep", {"pattern", "path", "glob"}},
      {"glob", {"pattern", "path"}},
      {"write", {"path", "content"}},
      {"skill", {"name"}},
      {"web_fetch", {"url"}},
      {"web_search", {"query"}},
      {"mcp_schema", {"server", "tool"}},
      {"mcp_tool_use", {"server", "tool", "arguments"}},
      {"kill_shell", {}},
  };
  nlohmann::json view = nlohmann::json::object();
  for (const auto& row : rows) {
    if (row.tool != tool) continue;
    if (arguments.is_object()) {
      for (const char* key : row.keys) {
        auto it = arguments.find(key);
        if (it != arguments.end()) view[key] = review_value(*it);
      }
      if (tool == "write") {
        auto it = arguments.find("content");
        // Records the full length, since the content itself may have been cut. For 5000 characters
        // the view holds the first 2000 with the marker, and 5000 here.
        if (it != arguments.end() && it->is_string()) view["content_chars"] = utf8_length(it->get<std::string>());
      }
    }
    return view;
  }
  // A tool without a row shows its arguments whole, under one key and cut to the limit, so the
  // reviewer is not left without them.
  view["arguments"] = review_value(arguments);
  return view;
}

std::optional<CredentialMatch> first_credential_target(std::string_view command, const std::optional<fs::path>& base) {
  for (const auto& target : bash::write_targets(command)) {
    // A relative target is resolved against the base if there is one; callers pass the command's
    // working folder.
    fs::path resolved = bash::resolve_target_path(target, base);
    if (auto m = classify_credential_path(load_path_policy(), resolved)) return m;
  }
  return std::nullopt;
}

std::optional<std::string> protected_write_reason(std::string_view command, const std::vector<fs::path>& bases) {
  for (const auto& target : bash::write_targets(command)) {
    // Shell expansion decides where such a target leads, so its literal text would be judged as
    // the wrong path.
    if (target.find_first_of("$*?`") != std::string::npos) continue;
    std::vector<std::optional<fs::path>> candidate_bases;
    // Absolute and home-relative targets are judged without a base first. With base /w, "/x/y" is
    // tried alone and then with /w, while "x/y" is tried with /w only. With no bases at all, a
    // relative target still gets one try.
    if (bases.empty() || fs::path(target).is_absolute() || target.starts_with("~")) {
      candidate_bases.emplace_back(std::nullopt);
    }
    for (const auto& b : bases) candidate_bases.emplace_back(b);
    for (const auto& b : candidate_bases) {
      fs::path resolved = bash::resolve_target_path(target, b);
      if (auto reason = check_protected_write_path(resolved)) return reason;
    }
  }
  return std::nullopt;
}

// Gathers facts and decides nothing. The warning and the review category stay unset, since only
// the caller knows why it escalates.
ActionFacts compute_action_facts(std::string_view tool, const nlohmann::json& arguments,
                                 const ToolCallContext& context) {
  ActionFacts facts;
  facts.tool = std::string(tool);
  facts.action = reviewer_tool_input(tool, arguments);
  facts.subject = tool_call_subject(tool, arguments);
  facts.jail_applies = tool == "bash";
  auto command = tool == "bash" ? string_arg(arguments, "command") : std::nullopt;
  if (command) {
    auto summary = bash::analyze_command_cached(*command);
    BashFacts b;
    if (summary.outcome.is_warn()) {
      b.verdict = "warn";
      b.warning = summary.outcome.message;
    } else {
      // classify_bash refuses blocked commands before it escalates, so on that path anything but a
      // warning was allowed.
      b.verdict = "allow";
    }
    b.analyzed = summary.fully_analyzed;
    for (const auto& d : bash::deletion_targets(*command)) b.deletes.push_back(truncate_for_review(d));
    auto workdir = workdir_of(context, arguments);
    for (const auto& w : bash::writes_outside_roots(*command, root_dir_of(context), workdir.dir, extra_roots_of(context)))
      b.writes_outside.push_back(truncate_for_review(w.string()));
    facts.bash = std::move(b);
    // When no destination is found, the network kind keeps its default of "none".
    if (auto detail = bash::network_destinations(*command)) facts.network = {"egress", *detail};
  }
  if (tool == "web_fetch") {
    if (auto url = string_arg(arguments, "url"))
      facts.network = {bash::is_private_url(*url) ? "private_network" : "public_fetch", *url};
  }
  bool writing = tool == "write" || tool == "edit";
  bool reading = tool == "read" || tool == "grep" || tool == "glob";
  if (auto path = (writing || reading) ? string_arg(arguments, "path") : std::nullopt) {
    PathFacts p;
    // Stays empty for a relative path without a workspace. The boundary is then "relative" and the
    // target is the text as given.
    std::optional<fs::path> full;
    if (fs::path(*path).is_absolute())
      full = fs::path(*path);
    else if (context.workspace)
      full = *context.workspace / *path;
    if (context.workspace)
      p.boundary = full && resolves_inside(*full, *context.workspace) ? "inside_workspace" : "outside_workspace";
    else
      p.boundary = fs::path(*path).is_absolute() ? "no_workspace" : "relative";
    std::error_code ec;
    // The error code form keeps a failed lookup from throwing; it counts as a missing file. Such a
    // path gets no tier and is shown as joined, without being canonicalized.
    if (full && fs::exists(*full, ec)) {
      auto policy = load_path_policy();
      if (writing) {
        // Writing is matched against credential rules and reading against sensitive ones, in line
        // with what classify_tool_call asks about for each.
        if (auto m = classify_credential_path(policy, *full)) {
          p.tier_kind = "write_ask";
          p.tier_label = m->label;
          p.tier_matched = m->matched;
        }
      } else if (auto m = classify_sensitive_path(policy, *full); m && m->write_only) {
        p.tier_kind = "read_ask";
        p.tier_label = m->label;
        p.tier_matched = m->matched;
      }
      // If the path cannot be canonicalized, the joined path is shown instead.
      p.target = truncate_for_review(canonicalize_best_effort(*full).value_or(*full).string());
    } else {
      p.target = truncate_for_review(full ? full->string() : *path);
    }
    facts.path = std::move(p);
  }
  return facts;
}

ToolRequirement classify_tool_call(GateMode mode, const ToolCallContext& context, std::string_view tool,
                                   const nlohmann::json& arguments, const GrantSet& grants) {
  // This tool is itself a question to the user, so a card before it would ask twice.
  if (tool == "ask_user") return NoCheck{};
  if (tool == "bash") return classify_bash(mode, context, arguments, grants);
  const Escalation esc{mode, context, tool, arguments};

  auto path = string_arg(arguments, "path");
  if ((tool == "write" || tool == "edit") && path) {
    auto candidates = path_candidates(*path, context);
    // Goes through all candidates before the credential loop starts, so a protected reading of the
    // path is refused even if the other reading would merely ask.
    for (const auto& c : candidates) {
      if (auto message = check_protected_write_path(c)) return Blocked{*message};
    }
    for (const auto& c : candidates) {
      if (auto m = classify_credential_path(load_path_policy(), c)) {
        if (mode == GateMode::Yolo) return Blocked{yolo_refusal(*m)};
        return esc.with_warning(*path, WarningKind::SensitiveWrite, "Writes to a " + m->label + " (" + m->matched + ")");
      }
    }
  }
  // Past the two checks that can refuse a write, Yolo mode runs the call.
  if (mode == GateMode::Yolo) return NoCheck{};

  // A change of a file the read tools refuse (a secrets file, shell history, browser data) is
  // put to the user with its category, ahead of any grant: approving it means letting the
  // model change a file it may not even read.
  if ((tool == "write" || tool == "edit") && path) {
    for (const auto& c : path_candidates(*path, context)) {
      auto m = classify_sensitive_path(load_path_policy(), c);
      if (m && !m->write_only)
        return esc.with_warning(*path, WarningKind::SensitiveWrite, "Writes to a " + m->label + " (" + m->matched + ")");
    }
  }

  auto kind = tool_kind(tool);
  // Each way through this branch returns, so grants play no part for read-only tools: a sensitive
  // read asks every time.
  if (kind == ToolKind::ReadOnly) {
    if (tool == "web_fetch") {
      auto url = string_arg(arguments, "url");
      // The tool fetches http and https only and refuses any other address before it reaches
      // the network, so such a call needs no card: the refusal for its scheme is the answer,
      // not a warning about a fetch that cannot happen.
      if (url && !is_web_scheme(*url)) return NoCheck{};
      if (url && bash::is_private_url(*url))
        return esc.with_warning(*url, WarningKind::PrivateNetwork,
                                "Fetch targets a private or local network address: " + *url);
      return NoCheck{};
    }
    if (tool == "mcp_resource_read") {
      auto uri = string_arg(arguments, "uri");
      // A resource address that names a local file is held to the same rules as the read tool; any
      // other address passes.
      auto local = uri ? file_url_to_path(*uri) : std::nullopt;
      if (local) {
        if (auto r = sensitive_read_check(esc, local->string())) return *r;
      }
      return NoCheck{};
    }
    if ((tool == "read" || tool == "grep" || tool == "glob") && path) {
      if (auto r = sensitive_read_check(esc, *path)) return *r;
    }
    return NoCheck{};
  }

  // Only the Judged mode lets workspace writes through here; in Ask mode the same write goes on to
  // the grants and then to a card.
  if (mode == GateMode::Judged && (tool == "write" || tool == "edit") && path && context.workspace &&
      resolves_inside(*path, *context.workspace))
    return NoCheck{};
  std::string subject = tool_call_subject(tool, arguments);
  if (tool == "mcp_tool_use") return classify_mcp(esc, subject, grants);
  // Tools without a grant scope, such as unknown ones, fail the first half, so a stray "tool:" key
  // in the set cannot let them run.
  if (session_grant_scope(tool, arguments) && grants.contains("tool:" + std::string(tool))) return NoCheck{};
  if ((tool == "write" || tool == "edit") && path) {
    // The path is canonicalized first because grant keys are compared as text. Either the file
    // itself or its direct parent folder may be granted.
    if (auto p = canonicalize_best_effort(*path); p && path_grant_matches(grants, *p)) return NoCheck{};
  }
  if (mode == GateMode::Ask) return AskUser{subject, std::nullopt};
  // Judged writes inside the workspace have already returned, so a write that gets here leads
  // outside it, or has no workspace or no path to compare.
  std::string_view category = (tool == "write" || tool == "edit") ? "out_of_workspace_write"
                              : tool == "kill_shell"               ? "kill_shell"
                                                                   : "unknown_tool";
  return esc.plain(subject, category);
}

}  // namespace qm::permission
