#pragma once
// What the bash tool needs from the sandbox and permission sides, as plain types and function
// slots those sides fill. Nothing here depends on how a sandbox is built: the tool asks for a
// wrapped launch, for a reading of a failed command's output, and for the notes that explain
// it. A slot left empty means "not available": the tool then behaves as on a host without that
// facility.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/tools/bash/launch.h"
#include "platform/runtime/cancel.h"

namespace qm::bash_tool {

namespace fs = std::filesystem;

// A one-time widening of the sandbox for exactly one command, recorded by the permission gate.
struct SandboxGrant {
  std::vector<fs::path> write_paths;
  bool network = false;
  bool unsandboxed = false;  // run once outside the sandbox
  // Folders whose removal was approved: each is among write_paths so its contents can go, and
  // the tool removes the folder itself after the run when it is then an empty folder (its
  // parent stays read-only in the sandbox).
  std::vector<fs::path> remove_when_emptied = {};
};

enum class SandboxFailureClass { Filesystem, Network, Credentials };
const char* failure_class_name(SandboxFailureClass c);  // "Filesystem", "Network", "Credentials"

// The output line that showed a sandbox denial, and its kind.
struct SandboxFailure {
  SandboxFailureClass failure_class;
  std::string line;
};

struct SandboxEscalationRequest {
  std::string command;
  std::string line;
  SandboxFailureClass failure_class;
  std::optional<std::string> tool_call_id = std::nullopt;  // the call that waits for the answer
};

enum class EscalationOutcome { RunOnceOutside = 0, AllowNetworkForSession = 1, Declined = 2, ReportedInAutoMode = 3 };

// The permission gate's answer to a detected denial (it may ask the user and wait).
class SandboxEscalationHandler {
 public:
  virtual ~SandboxEscalationHandler() = default;
  virtual EscalationOutcome request_escalation(const SandboxEscalationRequest& request,
                                               const rt::CancellationToken& cancel) = 0;
};

// What the sandbox launcher is asked to confine: the plain settings, and the policy inputs.
struct SandboxLaunchRequest {
  LaunchSettings plain;                          // cwd, env (TMPDIR already set) and program
  std::optional<std::string> working_directory;  // the conversation's workspace, if any
  fs::path scratch_dir;                          // always writable; TMPDIR of the shell
  bool network = false;                          // network allowed for this launch
  std::vector<fs::path> extra_write_paths;       // from a one-time grant, after the policy's own
};

// The slots the sandbox side fills (one shared instance per process is enough).
struct SandboxHooks {
  // Sets wrapper_argv (and whatever else it must) on request.plain. An error text is shown to
  // the model as "Sandbox could not start: {text}".
  std::function<std::expected<LaunchSettings, std::string>(const SandboxLaunchRequest&)> wrap;
  // Reads the output of a failed sandboxed command (non-zero exit, not timed out): the denial
  // it shows, if any.
  std::function<std::optional<SandboxFailure>(std::string_view output, bool network_allowed)> classify_failure;
  // A path that the output shows refused although the host would refuse it too (then it is not
  // the sandbox's doing); `dir` is where the command ran.
  std::function<std::optional<std::string>(std::string_view output, const fs::path& dir)> find_host_refused_path;
  // Note texts (single lines in square brackets).
  std::function<std::string(SandboxFailureClass, bool declined)> sandbox_blocked_note;
  std::function<std::string(SandboxFailureClass)> auto_review_blocked_note;
  std::function<std::string(const std::string& path)> host_refusal_note;
  std::function<std::string(const SandboxGrant&)> auto_mode_escalation_note;
};

// The one-time grants of a turn: the gate appends, the bash tool takes.
class SandboxGrantRegistry {
 public:
  void record(std::string command, std::optional<std::string> workdir, SandboxGrant grant);
  // The earliest grant recorded for exactly this command text and workdir text; gone after.
  std::optional<SandboxGrant> take(std::string_view command, const std::optional<std::string>& workdir);

 private:
  struct Entry {
    std::string command;
    std::optional<std::string> workdir;
    SandboxGrant grant;
  };
  std::mutex mu_;
  std::vector<Entry> entries_;
};

// The sandbox part of a bash tool; every handle is shared with the chat turn and the session
// manager. Present only when the turn runs the shell under the sandbox regime.
struct SandboxContext {
  fs::path scratch_dir;
  std::optional<std::string> backend;  // absent: no OS sandbox on this host
  std::shared_ptr<std::atomic<bool>> network_grant = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SandboxGrantRegistry> grants = std::make_shared<SandboxGrantRegistry>();
  std::shared_ptr<std::atomic<bool>> cwd_moved = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SandboxEscalationHandler> escalation;
  std::shared_ptr<const SandboxHooks> hooks;
};

}  // namespace qm::bash_tool
