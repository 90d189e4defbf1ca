#pragma once
// What a chat turn hands the bash tool to run its shell confined: the conversation's scratch
// folder, the host's back end, the conversation's shared flags, the turn's one-time grants,
// and the gate's handler for asking the user after the sandbox blocked a command.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/tools/bash/sandbox/failure.h"
#include "agent-core/tools/bash/sandbox/policy.h"
#include "platform/runtime/cancel.h"

namespace qm::sandbox {

struct SandboxEscalationRequest {
  std::string command;
  std::string line;  // the output line that showed the denial
  SandboxFailureClass failure_class;
};

enum class EscalationOutcome { RunOnceOutside = 0, AllowNetworkForSession = 1, Declined = 2, ReportedInAutoMode = 3 };

// Implemented by the permission gate: asks the user (or, in auto mode, reports the denial).
// Waits until answered; a cancelled or timed-out card answers Declined.
class SandboxEscalationHandler {
 public:
  virtual ~SandboxEscalationHandler() = default;
  virtual EscalationOutcome request_escalation(const SandboxEscalationRequest& request,
                                               const rt::CancellationToken& cancel) = 0;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct SandboxSettings {
  std::filesystem::path scratch_dir;
  std::optional<SandboxBackend> backend;
  SharedFlag network_grant;
  SharedGrantRegistry grants;  // the turn's shared sandbox list
  SharedFlag auto_flag;
  std::shared_ptr<SandboxEscalationHandler> escalation;
};

}  // namespace qm::sandbox
