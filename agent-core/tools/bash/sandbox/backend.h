#pragma once
// Which sandbox this host has. On Linux the back end is bubblewrap, found on PATH (or in
// /usr/bin) and tried once per process with a trivial confined run: a kernel that refuses the
// namespaces gives no back end, so the gate knows the shell runs unconfined and asks first.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "agent-core/tools/bash/sandbox/policy.h"

namespace qm::sandbox {

std::optional<fs::path> find_bubblewrap();

// Runs `true` with a read-only root, in a user namespace without capabilities and without the
// network, as every launch is; the error is its standard error (or the reason it could not start).
std::expected<void, std::string> probe_bubblewrap(const fs::path& program);

struct SandboxStatus {
  bool available = false;
  std::optional<std::string> backend;  // "bubblewrap" or "seatbelt"; none without a program
};

// The first call finds and tries the program; later calls give the remembered answer.
SandboxStatus sandbox_status();
std::optional<SandboxBackend> detect_sandbox_backend();

std::string backend_name(const SandboxBackend& backend);  // "bubblewrap" or "seatbelt"

}  // namespace qm::sandbox
