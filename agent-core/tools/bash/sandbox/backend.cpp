#include "agent-core/tools/bash/sandbox/backend.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/process/child.h"

namespace qm::sandbox {

namespace {

struct Detected {
  std::optional<fs::path> program;
  bool works = false;
};

const Detected& detected() {
  static const Detected d = [] {
    Detected out;
#if defined(__APPLE__)
    std::error_code ec;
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
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // a relative PATH entry would depend on the cwd
    fs::path candidate = fs::path(dir) / "bwrap";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (::access("/usr/bin/bwrap", X_OK) == 0) return fs::path("/usr/bin/bwrap");
  return std::nullopt;
}

std::expected<void, std::string> probe_bubblewrap(const fs::path& program) {
  proc::SpawnOptions opts;
  opts.argv = {program.string(), "--ro-bind", "/", "/", "--unshare-net", "true"};
  opts.pipe_stdin = false;
  opts.pipe_stdout = false;
  rt::CancellationToken token;
  auto out = proc::run(opts, token, rt::Clock::now() + std::chrono::seconds(10));
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) {
    std::string err = out->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return std::unexpected(err.empty() ? std::string("bubblewrap failed") : err);
  }
  return {};
}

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
  return SandboxBackend{Bubblewrap{*d.program}};
#endif
}

std::string backend_name(const SandboxBackend& backend) {
  return std::holds_alternative<Bubblewrap>(backend) ? "bubblewrap" : "seatbelt";
}

}  // namespace qm::sandbox
