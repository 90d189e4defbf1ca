/*
 * Finds out once per process whether the shell can be confined here, and answers later questions
 * from that result. The lookup and trial run happen inside the initialisation of a static, so
 * concurrent first callers wait for one attempt. A sandbox program installed afterwards is noticed
 * only after a restart.
 */
#include "agent-core/tools/bash/sandbox/backend.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/process/child.h"
#include "platform/process/search_path.h"

namespace qm::sandbox {

namespace {

// A program with works false means it was found but its trial run failed.
struct Detected {
  std::optional<fs::path> program;
  bool works = false;
};

const Detected& detected() {
  static const Detected d = [] {
    Detected out;
#if defined(__APPLE__)
    std::error_code ec;
    // Presence is enough on this platform; no trial run is made.
    if (fs::exists("/usr/bin/sandbox-exec", ec)) {
      out.program = "/usr/bin/sandbox-exec";
      out.works = true;
    }
#elif defined(__linux__)
    out.program = find_bubblewrap();
    out.works = out.program && probe_bubblewrap(*out.program).has_value();
#endif
    return out;
  }();
  return d;
}

}  // namespace

std::optional<fs::path> find_bubblewrap() {
  // A relative PATH entry would depend on the cwd; /usr/bin is where the package puts it.
  const char* path = std::getenv("PATH");
  auto dirs = proc::split_search_path(path ? path : "", proc::PathEntries::AbsoluteOnly);
  dirs.emplace_back("/usr/bin");
  return proc::find_in_folders(dirs, "bwrap", proc::FileNeed::Executable);
}

std::expected<void, std::string> probe_bubblewrap(const fs::path& program) {
  proc::SpawnOptions opts;
  // The namespaces every launch asks for: a host that refuses a user namespace has no sandbox.
  opts.argv = {program.string(), "--ro-bind", "/", "/", "--unshare-user", "--cap-drop", "ALL", "--unshare-net", "true"};
  // Only standard error matters, as it becomes the error text below.
  opts.pipe_stdin = false;
  opts.pipe_stdout = false;
  rt::CancellationToken token;
  auto out = proc::run(opts, token, rt::Clock::now() + std::chrono::seconds(10));
  // This covers a run that gave no result; a run that ended unsuccessfully is handled next.
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) {
    std::string err = out->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return std::unexpected(err.empty() ? std::string("bubblewrap failed") : err);
  }
  return {};
}

// Names the back end even when it is unusable, so a caller can tell a failed trial (name set,
// available false) from a missing program (no name).
SandboxStatus sandbox_status() {
  const auto& d = detected();
  SandboxStatus s;
#if defined(__APPLE__)
  if (d.program) s.backend = "seatbelt";
#elif defined(__linux__)
  if (d.program) s.backend = "bubblewrap";
#endif
  s.available = d.program && d.works;
  return s;
}

std::optional<SandboxBackend> detect_sandbox_backend() {
  const auto& d = detected();
  if (!d.program || !d.works) return std::nullopt;
#if defined(__APPLE__)
  return SandboxBackend{Seatbelt{}};
#else
  // On platforms other than Linux this is not reached, because detected() leaves the program empty
  // there.
  return SandboxBackend{Bubblewrap{*d.program}};
#endif
}

std::string backend_name(const SandboxBackend& backend) {
  // Anything that is not Bubblewrap is called seatbelt, so a new alternative in the variant needs
  // its own case.
  return std::holds_alternative<Bubblewrap>(backend) ? "bubblewrap" : "seatbelt";
}

}  // namespace qm::sandbox
