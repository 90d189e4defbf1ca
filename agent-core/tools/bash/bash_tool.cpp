#include "agent-core/tools/bash/bash_tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "agent-core/judgment/bash/bash_security.h"
#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/tools/bash/bash_log.h"
#include "platform/json/strict.h"

namespace qm::bash_tool {
namespace {

using namespace std::chrono;

constexpr std::string_view kDescription =
    "Execute a bash command in a persistent session. Environment variables and working directory persist between "
    "calls. Use `cd` to change directories. Returns combined stdout and stderr. Always prefer non-interactive "
    "commands (avoid commands that require user input).";

struct ArgsRecord {
  static constexpr std::string_view json_name = "BashArgs";
  BashArgs a;
  static ArgsRecord read_json(json::Record& r) {
    ArgsRecord x;
    x.a.command = r.opt<std::string>("command");
    x.a.timeout = r.opt<std::uint64_t>("timeout");
    x.a.description = r.opt<std::string>("description");
    x.a.workdir = r.opt<std::string>("workdir");
    return x;
  }
};

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  return std::nullopt;
}

// A debug form that tells an absent value from a present one; the values are not logged whole.
std::string debug_opt(const std::optional<std::string>& v) {
  if (!v) return "None";
  return json::dump(json::Json(*v));
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// The approved folders that the run emptied, removed: only a real folder (not a link) with
// nothing left in it goes, so nothing beyond what the user approved is removed.
std::vector<fs::path> remove_emptied_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> removed;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec) || ec) continue;
    if (fs::remove(folder, ec) && !ec) {
      log::info(kLogTarget, "🛡️ [bash] Removed the approved folder {} after its contents", folder.string());
      removed.push_back(folder);
    }
  }
  return removed;
}

bool mentions_any(std::string_view line, const std::vector<fs::path>& folders) {
  for (const auto& f : folders)
    if (line.find(f.string()) != std::string_view::npos || line.find(f.filename().string()) != std::string_view::npos)
      return true;
  return false;
}

std::string quote_single(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out;
}

// Where a command will run: the workdir (absolute, or joined to the base), or the base; known
// only when the shell still stands where it started or the workdir is absolute.
std::pair<std::optional<fs::path>, bool> resolve_workdir(const std::optional<std::string>& workdir,
                                                         const std::optional<fs::path>& base, bool cwd_moved) {
  const bool known_default = base.has_value() && !cwd_moved;
  if (!workdir) return {base, known_default};
  fs::path w(*workdir);
  if (w.is_absolute()) return {w, true};
  if (base) return {*base / w, known_default};
  return {std::nullopt, known_default};
}

}  // namespace

namespace {

// Made on first use; removed whenever a turn's clean-up leaves it empty (the next spill makes
// a fresh one), and with whatever is still in it by static destructors at exit, where the
// host runs them.
class PrivateSpillFolder {
 public:
  std::optional<fs::path> get() {
    std::lock_guard lock(mu_);
    if (!path_) {
      std::error_code ec;
      fs::path tmp = fs::temp_directory_path(ec);
      if (ec) tmp = "/tmp";
      std::string templ = (tmp / "quillmere-bash-XXXXXX").string();
      if (::mkdtemp(templ.data()) != nullptr) path_ = fs::path(templ);
    }
    return path_;
  }
  // Removes the folder when nothing is in it, so that the next spill makes a fresh one.
  void release_if_empty() {
    std::lock_guard lock(mu_);
    if (path_ && ::rmdir(path_->c_str()) == 0) path_.reset();
  }
  ~PrivateSpillFolder() {
    std::lock_guard lock(mu_);
    if (!path_) return;
    std::error_code ec;
    fs::remove_all(*path_, ec);
  }

 private:
  std::mutex mu_;
  std::optional<fs::path> path_;
};

PrivateSpillFolder& spill_folder() {
  static PrivateSpillFolder folder;
  return folder;
}

}  // namespace

std::optional<fs::path> process_spill_folder() { return spill_folder().get(); }

SpillConfig default_spill_config() {
  SpillConfig c;
  c.folder_on_demand = process_spill_folder;
  return c;
}

std::expected<BashArgs, std::string> parse_bash_args(const agent::Json& args) {
  try {
    if (args.is_null()) return BashArgs{};
    if (args.is_array()) {
      // The positional form: missing trailing elements are absent fields.
      if (args.size() > 4)
        return std::unexpected(fmt::format("invalid length {}, expected struct BashArgs with 4 elements", args.size()));
      json::Json padded = json::Json::array();
      for (const auto& item : args) padded.push_back(json::Json(item));
      while (padded.size() < 4) padded.push_back(nullptr);
      return json::read<ArgsRecord>(padded).a;
    }
    return json::read<ArgsRecord>(json::Json(args)).a;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

seconds effective_time_limit(const std::optional<std::uint64_t>& timeout) {
  std::uint64_t t = timeout.value_or(120);
  if (t == 0) return seconds(1);
  return seconds(std::min<std::uint64_t>(t, 600));
}

std::string BashTool::description() const {
  std::string d(kDescription);
  if (c_.working_directory) d += " The session starts in: " + *c_.working_directory + ".";
  return d;
}

namespace {

// Members in ascending key order, as the schema is sent.
agent::Json build_bash_schema() {
  auto prop = [](std::string_view type, std::string_view text) {
    agent::Json p = agent::Json::object();
    p["description"] = text;
    p["type"] = type;
    return p;
  };
  agent::Json props = agent::Json::object();
  props["command"] = prop("string", "The bash command to execute");
  props["description"] = prop("string", "A concise (5-10 word) human-readable description of what the command does");
  props["timeout"] = prop("number", "Timeout in seconds (default: 120, max: 600)");
  props["workdir"] = prop("string",
                          "Working directory to run this command in. The command runs in a sub-shell so the session's "
                          "cwd is not changed.");
  agent::Json schema = agent::Json::object();
  schema["properties"] = std::move(props);
  schema["required"] = agent::Json::array({"command"});
  schema["type"] = "object";
  return schema;
}

}  // namespace

// Unlike the description, the schema depends on nothing: built once, on first use.
agent::ToolSchema BashTool::schema() const {
  static const agent::ToolSchema schema = build_bash_schema();
  return schema;
}

agent::ToolResult BashTool::call(const agent::Json& args, const agent::ToolContext& ctx) const {
  auto parsed = parse_bash_args(args);
  if (!parsed) return std::unexpected(agent::ToolError{"failed to parse tool arguments: " + parsed.error()});
  if (!ctx.call_id.empty()) parsed->call_id = ctx.call_id;
  auto out = run(*parsed, ctx.cancel);
  if (!out) return std::unexpected(agent::ToolError{"Bash error: " + out.error()});
  return agent::text_output(std::move(*out));
}

std::string BashTool::start_directory() const {
  if (c_.working_directory) return *c_.working_directory;
  if (c_.sandbox) return c_.sandbox->scratch_dir.string();
  if (auto h = home_dir()) return h->string();
  return ".";
}

std::expected<LaunchPlan, std::string> BashTool::build_launch_settings(const SandboxContext* sandbox,
                                                                       const std::optional<SandboxGrant>& grant) const {
  LaunchPlan plan;
  plan.settings.cwd = start_directory();
  if (c_.env_passthrough && c_.env_hooks && c_.env_hooks->session_environment)
    plan.settings.env = c_.env_hooks->session_environment(*c_.env_passthrough);
  if (!sandbox) return plan;
  if (!sandbox->backend) {
    plan.note = "[sandbox unavailable on this system: the command ran without OS confinement after the user approved it.]";
    return plan;
  }
  if (auto e = create_private_dirs(sandbox->scratch_dir))
    return std::unexpected(fmt::format("Sandbox could not start: cannot create scratch directory {}: {}",
                                       sandbox->scratch_dir.string(), *e));
  if (plan.settings.env) {
    std::erase_if(*plan.settings.env, [](const auto& kv) { return kv.first == "TMPDIR"; });
    plan.settings.env->emplace_back("TMPDIR", sandbox->scratch_dir.string());
  }
  if (!sandbox->hooks || !sandbox->hooks->wrap) return std::unexpected(std::string("Sandbox could not start: no sandbox launcher"));
  SandboxLaunchRequest req;
  req.plain = plan.settings;
  req.working_directory = c_.working_directory;
  req.scratch_dir = sandbox->scratch_dir;
  req.network = sandbox->network_grant && sandbox->network_grant->load();
  if (grant) {
    if (grant->network) req.network = true;
    req.extra_write_paths = grant->write_paths;
  }
  auto wrapped = sandbox->hooks->wrap(req);
  if (!wrapped) return std::unexpected("Sandbox could not start: " + wrapped.error());
  plan.settings = std::move(*wrapped);
  plan.sandboxed = true;
  return plan;
}

std::string BashTool::compose_result(const CommandOutcome& outcome, seconds limit, const std::string& prefix,
                                     const std::vector<std::string>& notes) const {
  const CapturedOutput& o = outcome.output;
  log::info(kLogTarget, "🔧 [tool-result] bash: exit_code={} output_bytes={}", outcome.exit_code, o.total_bytes);
  if (o.spill && o.location_is_path && c_.temp_files) {
    std::lock_guard lock(c_.temp_files->mu);
    c_.temp_files->paths.push_back(o.spill->path);
  }
  const std::string spill = spill_note(o);
  const std::string& out = o.model_text;
  std::string head = prefix;
  for (const auto& n : notes) head += n + "\n";
  if (outcome.timed_out)
    return head +
           fmt::format("[command timed out after {}s — session was reset; partial output below (the command may "
                       "still have been running)]\n",
                       limit.count()) +
           out + spill;
  if (outcome.exit_code != 0 && !out.empty()) return head + fmt::format("[exit code: {}]\n", outcome.exit_code) + out + spill;
  if (outcome.exit_code != 0) return head + fmt::format("[exit code: {}]", outcome.exit_code) + spill;
  if (!out.empty()) return head + out + spill;
  return head + "(no output)";
}

std::expected<CommandOutcome, std::string> BashTool::run_one_off(const std::string& command, seconds limit,
                                                                 const rt::CancellationToken& cancel) const {
  auto plan = build_launch_settings(nullptr, std::nullopt);
  if (!plan) return std::unexpected(plan.error());
  SessionSlot one_off;
  std::lock_guard lock(one_off.mu);
  auto s = start_bash_session(plan->settings);
  if (!s) return std::unexpected(s.error());
  one_off.session.emplace(std::move(*s));
  auto out = run_command_abortable(one_off, c_.abort_signal, command, limit, c_.spill, cancel);
  if (one_off.session) shutdown_shell_process(*one_off.session);
  return out;
}

namespace {

constexpr std::string_view kAborted = "Command aborted: generation was stopped.";

// The directories a relative write target of the command may resolve against: the start
// directory and where the shell stands (its home when it has not said), each joined with the
// workdir; and the home directory when the command moves the shell.
std::vector<fs::path> write_target_dirs(const BashArgs& args, const std::string& command, const std::string& start,
                                        const ShellCwdState& snapshot) {
  std::vector<fs::path> dirs;
  std::vector<fs::path> bases{fs::path(start)};
  if (snapshot.kind == ShellCwdState::Kind::Reported) bases.emplace_back(snapshot.dir);
  else if (snapshot.kind == ShellCwdState::Kind::Unreported)
    if (auto h = home_dir()) bases.push_back(*h);
  auto add = [&](fs::path p) {
    for (const auto& d : dirs)
      if (same_path(d, p)) return;
    dirs.push_back(std::move(p));
  };
  for (const auto& b : bases) {
    if (!args.workdir) add(b);
    else if (fs::path(*args.workdir).is_absolute()) add(fs::path(*args.workdir));
    else add(b / *args.workdir);
  }
  if (bash::changes_shell_state(command))
    if (auto h = home_dir()) add(*h);
  return dirs;
}

}  // namespace

// One call from the moment it holds the session slot: what its steps hand on to each other.
struct BashTool::CallState {
  CallState(const BashArgs& a, const rt::CancellationToken& c, SessionSlot& s)
      : args(a), command(*a.command), cancel(c), slot(s), held(s.mu, std::adopt_lock) {}

  // Takes the slot again after it was let go; false (the slot then free) when the call was
  // stopped meanwhile, so that nothing starts a shell for a call that is over.
  bool take_slot_again() {
    if (!lock_slot(slot, cancel)) return false;
    held = std::unique_lock(slot.mu, std::adopt_lock);
    if (!cancel.is_cancelled()) return true;
    held.unlock();
    return false;
  }

  const BashArgs& args;
  const std::string& command;
  const rt::CancellationToken& cancel;
  SessionSlot& slot;
  std::unique_lock<SlotMutex> held;  // the slot's lock, while this call holds it
  const SandboxContext* sandbox = nullptr;
  const SandboxHooks* hooks = nullptr;
  std::string start;           // where the session starts
  ShellCwdState snapshot;      // where the session stood when the call took the slot
  bool moved = false;          // whether it had left `start` then
  std::string to_run;          // the command as sent (in a sub-shell for a workdir)
  seconds limit{0};
  std::optional<SandboxGrant> grant;
  std::vector<std::string> notes;
  std::vector<fs::path> removed_folders;  // approved folders removed after the run emptied them
};

std::expected<std::string, std::string> BashTool::run(const BashArgs& args, const rt::CancellationToken& cancel) const {
  // Command texts stay out of the log: they can carry secrets typed into them.
  log::info(kLogTarget, "🔧 [tool-call] bash: command={} timeout={} description={} workdir={}",
            args.command ? "[command redacted]" : "None",
            args.timeout ? std::to_string(*args.timeout) : std::string("None"), debug_opt(args.description),
            debug_opt(args.workdir));
  if (!args.command || args.command->empty()) return std::unexpected(std::string("No command provided"));

  // Reading the command needs no shell: a blocked command never waits for the slot.
  bash::CommandSummary summary = bash::analyze_command_cached(*args.command);
  if (summary.outcome.is_block()) {
    log::warn(kLogTarget, "🛡️ [bash] Command blocked: {}", summary.outcome.message);
    return std::unexpected(summary.outcome.message);
  }

  // From here the slot is held: the checks read where the session stands, and the command
  // must run in the session they looked at.
  if (!lock_slot(*c_.slot, cancel)) return std::unexpected(std::string(kAborted));
  CallState call(args, cancel, *c_.slot);
  call.sandbox = c_.sandbox ? &*c_.sandbox : nullptr;
  call.hooks = call.sandbox && call.sandbox->hooks ? call.sandbox->hooks.get() : nullptr;
  call.start = start_directory();
  if (call.slot.session) {
    call.snapshot = call.slot.session->cwd_state();
    call.moved = cwd_moved_from_start(*call.slot.session);
  }

  const std::optional<std::string> warning = security_warning(call, summary);
  if (auto reason = blocked_write_target(call)) return std::unexpected(*reason);

  call.to_run = args.workdir ? fmt::format("(cd '{}' && {})", quote_single(*args.workdir), call.command) : call.command;
  call.limit = effective_time_limit(args.timeout);
  const std::string prefix = warning ? *warning + "\n" : std::string();
  if (call.sandbox && call.sandbox->grants) call.grant = call.sandbox->grants->take(call.command, args.workdir);

  if (call.grant && call.grant->unsandboxed) {
    auto outcome = run_one_off(call.to_run, call.limit, cancel);
    if (!outcome) return std::unexpected(outcome.error());
    return compose_result(*outcome, call.limit, prefix,
                          {"[auto mode: the user chose to run this command once outside the sandbox after the sandbox "
                           "blocked it. Result below is from that run.]"});
  }
  if (call.grant && !(call.sandbox && call.sandbox->backend)) call.grant.reset();

  auto plan = build_launch_settings(call.sandbox, call.grant);
  if (!plan) return std::unexpected(plan.error());
  if (plan->note) call.notes.push_back(*plan->note);
  if (call.grant && call.hooks && call.hooks->auto_mode_escalation_note)
    call.notes.push_back(call.hooks->auto_mode_escalation_note(*call.grant));
  auto outcome = run_in_session(call, plan->settings);
  if (!outcome) return std::unexpected(outcome.error());

  if (plan->sandboxed && !outcome->timed_out && outcome->exit_code != 0 && call.hooks &&
      call.hooks->classify_failure) {
    if (auto error = answer_sandbox_denial(call, *outcome)) return std::unexpected(*error);
  }
  // What is left reads the outcome only.
  if (call.held) call.held.unlock();

  if (!outcome->timed_out && outcome->exit_code != 0 && c_.env_passthrough && c_.env_hooks &&
      c_.env_hooks->passthrough_hint) {
    if (auto hint = c_.env_hooks->passthrough_hint(outcome->output.display_text, *c_.env_passthrough))
      call.notes.push_back(*hint);
  }
  return compose_result(*outcome, call.limit, prefix, call.notes);
}

std::optional<std::string> BashTool::security_warning(const CallState& call,
                                                      const bash::CommandSummary& summary) const {
  if (!summary.outcome.is_warn()) return std::nullopt;
  std::optional<std::string> warning = summary.outcome.message;
  if (call.sandbox && call.sandbox->backend) {
    // Inside the sandbox only the warnings about writes it would not stop remain.
    auto [dir, known] = resolve_workdir(call.args.workdir, fs::path(call.start), call.moved);
    bash::SandboxWriteContext ctx;
    ctx.writable_roots = {fs::path(call.start), call.sandbox->scratch_dir};
    ctx.working_directory = dir;
    ctx.working_directory_known = known;
    ctx.sandbox_applies = true;
    bash::ProtectedWriteCheck check = c_.protected_write_check;
    if (!check) check = [](const fs::path&) -> std::optional<std::string> { return std::nullopt; };
    warning = bash::filter_warnings_for_sandbox(call.command, summary, ctx, check);
  }
  if (warning) log::warn(kLogTarget, "🛡️ [bash] Security warning: {} — {}", *warning, "[command redacted]");
  return warning;
}

std::optional<std::string> BashTool::blocked_write_target(const CallState& call) const {
  if (!c_.protected_write_reason) return std::nullopt;
  auto reason = c_.protected_write_reason(call.command,
                                          write_target_dirs(call.args, call.command, call.start, call.snapshot));
  if (reason) log::warn(kLogTarget, "🛡️ [bash] Write target blocked: {} — {}", *reason, "[command redacted]");
  return reason;
}

void BashTool::note_cwd_moved(const CallState& call) const {
  if (call.sandbox && call.sandbox->cwd_moved)
    call.sandbox->cwd_moved->store(call.slot.session && cwd_moved_from_start(*call.slot.session));
}

std::expected<CommandOutcome, std::string> BashTool::run_in_session(CallState& call,
                                                                    const LaunchSettings& settings) const {
  const SharedFlag cwd_flag = call.sandbox ? call.sandbox->cwd_moved : nullptr;
  if (auto e = ensure_session(call.slot, settings, cwd_flag)) return std::unexpected(*e);

  auto outcome = run_command_abortable(call.slot, c_.abort_signal, call.to_run, call.limit, c_.spill, call.cancel);
  note_cwd_moved(call);

  if (call.grant) {
    // The grant widened the sandbox for this command only.
    auto back = build_launch_settings(call.sandbox, std::nullopt);
    std::optional<std::string> err = back ? ensure_session(call.slot, back->settings, cwd_flag) : back.error();
    if (err) {
      if (call.slot.session) shutdown_shell_process(*call.slot.session);
      call.slot.session.reset();
      log::warn(kLogTarget, "🛡️ [bash] Could not restore the sandbox profile; session dropped");
    }
    if (outcome && !call.grant->remove_when_emptied.empty())
      call.removed_folders = remove_emptied_folders(call.grant->remove_when_emptied);
  }

  if (!outcome && call.slot.session && !session_is_alive(*call.slot.session)) {
    log::warn(kLogTarget, "🖥️ [bash] Session dead after error, will recreate");
    call.slot.session.reset();
  }
  return outcome;
}

bool BashTool::host_refuses_too(CallState& call, const CommandOutcome& outcome) const {
  if (!call.hooks->find_host_refused_path) return false;
  fs::path dir = call.snapshot.kind == ShellCwdState::Kind::Reported ? fs::path(call.snapshot.dir) : fs::path(call.start);
  if (call.args.workdir) dir = dir / *call.args.workdir;  // an absolute workdir replaces dir
  auto path = call.hooks->find_host_refused_path(outcome.output.display_text, dir);
  if (!path) return false;
  log::info(kLogTarget, "🛡️ [bash] Not a sandbox denial: the host is refused {} too", *path);
  if (call.hooks->host_refusal_note) call.notes.push_back(call.hooks->host_refusal_note(*path));
  return true;
}

std::optional<std::string> BashTool::answer_sandbox_denial(CallState& call, CommandOutcome& outcome) const {
  const bool network_allowed =
      (call.sandbox->network_grant && call.sandbox->network_grant->load()) || (call.grant && call.grant->network);
  auto found = call.hooks->classify_failure(outcome.output.display_text, network_allowed);
  if (!found) return std::nullopt;
  if (found->failure_class == SandboxFailureClass::Filesystem) {
    if (host_refuses_too(call, outcome)) return std::nullopt;
    // The denial of removing an approved folder that is gone now: the approval covered it.
    if (!call.removed_folders.empty() && mentions_any(found->line, call.removed_folders)) {
      std::string names;
      for (const auto& f : call.removed_folders) names += (names.empty() ? "" : ", ") + f.string();
      call.notes.push_back("[sandbox: the sandbox could not remove the approved folder itself; it was removed after "
                           "the command emptied it: " + names + "]");
      return std::nullopt;
    }
  }
  log::info(kLogTarget, "🛡️ [bash] Sandbox denial ({}): {}", failure_class_name(found->failure_class), found->line);
  if (!call.sandbox->escalation) {
    if (call.hooks->sandbox_blocked_note) call.notes.push_back(call.hooks->sandbox_blocked_note(found->failure_class, false));
    return std::nullopt;
  }
  return escalate(call, *found, outcome);
}

std::optional<std::string> BashTool::escalate(CallState& call, const SandboxFailure& found,
                                              CommandOutcome& outcome) const {
  // The user may take long to answer. The slot is free meanwhile: the conversation's other
  // commands, kill_shell, a delete and exit's clean-up do not wait for the answer; a re-run
  // takes the slot again.
  call.held.unlock();
  const EscalationOutcome answer =
      call.sandbox->escalation->request_escalation({call.command, found.line, found.failure_class, call.args.call_id}, call.cancel);
  switch (answer) {
    case EscalationOutcome::RunOnceOutside: {
      if (!call.take_slot_again()) return std::string(kAborted);
      auto again = run_one_off(call.to_run, call.limit, call.cancel);
      if (!again) return again.error();
      outcome = std::move(*again);
      call.notes.push_back(
          "[sandbox escalation: the OS sandbox blocked this command; the user approved running it once "
          "outside the sandbox. Result below is from that run.]");
      return std::nullopt;
    }
    case EscalationOutcome::AllowNetworkForSession: {
      if (call.sandbox->network_grant) call.sandbox->network_grant->store(true);
      if (!call.take_slot_again()) return std::string(kAborted);
      auto wide = build_launch_settings(call.sandbox, std::nullopt);
      if (!wide) return wide.error();
      if (auto e = ensure_session(call.slot, wide->settings, call.sandbox->cwd_moved)) return *e;
      auto again = run_command_abortable(call.slot, c_.abort_signal, call.to_run, call.limit, c_.spill, call.cancel);
      note_cwd_moved(call);
      if (!again) {
        call.slot.session.reset();
        return again.error();
      }
      outcome = std::move(*again);
      call.notes.push_back(
          "[sandbox escalation: the user allowed network access for the rest of this session. The shell was "
          "restarted, so earlier cd/export state is gone.]");
      return std::nullopt;
    }
    case EscalationOutcome::Declined:
      if (call.hooks->sandbox_blocked_note) call.notes.push_back(call.hooks->sandbox_blocked_note(found.failure_class, true));
      return std::nullopt;
    case EscalationOutcome::ReportedInAutoMode:
      if (call.hooks->auto_review_blocked_note)
        call.notes.push_back(call.hooks->auto_review_blocked_note(found.failure_class));
      return std::nullopt;
  }
  return std::nullopt;
}

void clean_bash_temp_files(const TempFiles& list) {
  if (!list) return;
  std::vector<fs::path> paths;
  {
    std::lock_guard lock(list->mu);
    paths.swap(list->paths);
  }
  for (const auto& p : paths) {
    std::error_code ec;
    if (!fs::remove(p, ec) || ec)
      log::debug(kLogTarget, "🧹 [bash] Failed to clean temp file {}: {}", p.string(),
                 ec ? ec.message() : std::string("No such file or directory"));
  }
  // The private temporary folder does not outlive the spill files in it: the program ends
  // without a clean-up pass of its own.
  if (!paths.empty()) spill_folder().release_if_empty();
}

const char* failure_class_name(SandboxFailureClass c) {
  switch (c) {
    case SandboxFailureClass::Filesystem:
      return "Filesystem";
    case SandboxFailureClass::Network:
      return "Network";
    case SandboxFailureClass::Credentials:
      return "Credentials";
  }
  return "Filesystem";
}

void SandboxGrantRegistry::record(std::string command, std::optional<std::string> workdir, SandboxGrant grant) {
  std::lock_guard lock(mu_);
  entries_.push_back({std::move(command), std::move(workdir), std::move(grant)});
}

std::optional<SandboxGrant> SandboxGrantRegistry::take(std::string_view command,
                                                       const std::optional<std::string>& workdir) {
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->command == command && it->workdir == workdir) {
      SandboxGrant g = std::move(it->grant);
      entries_.erase(it);
      return g;
    }
  }
  return std::nullopt;
}

}  // namespace qm::bash_tool
