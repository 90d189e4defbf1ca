/*
 * Writes the sandbox-exec profile for a policy and the arguments that carry it. The profile starts
 * from deny by default, allows reads broadly, and then narrows them with the denials from
 * collect_read_denials, while writes are opened per root. Rule order carries meaning, since a
 * later matching rule overrides an earlier one. Paths stay out of the profile text: each is bound
 * to a numbered parameter, and seatbelt_args passes the bindings with -D.
 */
#include "agent-core/tools/bash/sandbox/seatbelt.h"

#include <fmt/format.h>

namespace qm::sandbox {

namespace {

// Reads are open here and restricted by rules added later; file contents may be written only to a
// few devices until the writable roots are added.
constexpr std::string_view kBaseBlock = R"((version 1)
(deny default)
(allow process-exec)
(allow process-fork)
(allow signal (target same-sandbox))
(allow process-info* (target same-sandbox))
(allow sysctl-read)
(deny sysctl-read (sysctl-name-regex #"procargs"))
(deny process-info-pidinfo)
(allow process-info-pidinfo (target same-sandbox))
(allow user-preference-read)
(allow file-read*)
(allow file-read-metadata)
(allow file-write-data file-ioctl
  (literal "/dev/null")
  (literal "/dev/zero")
  (literal "/dev/tty")
  (literal "/dev/dtracehelper")
  (regex #"^/dev/fd/[0-9]+$"))
(allow pseudo-tty)
(allow file-read* file-write* file-ioctl (literal "/dev/ptmx"))
(allow file-ioctl (regex #"^/dev/ttys[0-9]+$"))
(allow ipc-posix-sem)
(allow ipc-posix-shm)
(allow iokit-open (iokit-registry-entry-class "RootDomainUserClient"))
(allow mach-lookup
  (global-name "com.apple.system.opendirectoryd.libinfo")
  (global-name "com.apple.system.opendirectoryd.membership")
  (global-name "com.apple.bsd.dirhelper")
  (global-name "com.apple.PowerManagement.control")
  (global-name "com.apple.system.logger")
  (global-name "com.apple.logd")
  (global-name "com.apple.cfprefsd.daemon")
  (global-name "com.apple.cfprefsd.agent")
  (global-name "com.apple.trustd.agent")
  (global-name "com.apple.ocspd"))
)";

// With the network switched off, loopback traffic still works, so a test server and its client can
// talk inside the sandbox.
constexpr std::string_view kLocalNetwork = R"((allow network-outbound (remote ip "localhost:*"))
(allow network-inbound (local ip "localhost:*"))
(allow network-bind (local ip "localhost:*"))
)";

constexpr std::string_view kFullNetwork = R"((allow network*)
(allow system-socket)
(allow mach-lookup
  (global-name "com.apple.dnssd.service")
  (global-name "com.apple.networkd")
  (global-name "com.apple.SystemConfiguration.DNSConfiguration")
  (global-name "com.apple.SystemConfiguration.configd"))
)";

}  // namespace

// The list's current size makes the name unique across prefixes, as entries are only added:
// WRITABLE_ROOT_0 may be followed by WRITE_DENY_1.
std::string add_profile_param(ProfileParams& params, std::string_view prefix, const fs::path& path) {
  std::string name = fmt::format("{}_{}", prefix, params.size());
  params.emplace_back(name, path);
  return name;
}

// Makes table text match literally: without the backslash, the dot in .env would match any
// character. Reserving double the length covers the case where every character is escaped.
std::string escape_profile_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (std::string_view(".^$|?*+()[]{}\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string seatbelt_profile(const SandboxPolicy& policy, const std::vector<fs::path>& roots, ProfileParams& params) {
  std::string p(kBaseBlock);
  p += policy.network_enabled ? kFullNetwork : kLocalNetwork;
  for (const auto& root : roots)
    p += fmt::format("(allow file-write* (subpath (param \"{}\")))\n", add_profile_param(params, "WRITABLE_ROOT", root));
  if (policy.temp_root) {
    fs::path tmp = resolve_path("/tmp");
    p += fmt::format("(allow file-write* (subpath (param \"{}\")))\n", add_profile_param(params, "TEMP_ROOT", tmp));
  }
  // These denials must follow the write rules for the roots, or a root that contains them, such as
  // the home folder, would leave start-up files and git hooks writable.
  std::vector<fs::path> write_denials;
  if (policy.home_dir) write_denials = protected_startup_paths(*policy.home_dir);
  for (const auto& root : roots) {
    write_denials.push_back(root / ".git" / "hooks");
    write_denials.push_back(root / ".git" / "config");
  }
  for (const auto& w : write_denials)
    p += fmt::format("(deny file-write* (subpath (param \"{}\")))\n", add_profile_param(params, "WRITE_DENY", w));
  // Literal rules cover just the named path, not its contents. They keep a root from being removed
  // or renamed, and .git from being swapped for another folder, which would sidestep the
  // path-based denials on hooks and config.
  for (const auto& root : roots) {
    p += fmt::format("(deny file-write-unlink (literal (param \"{}\")))\n", add_profile_param(params, "ANCHOR", root));
    p += fmt::format("(deny file-write* (literal (param \"{}\")))\n",
                     add_profile_param(params, "GIT_ANCHOR", root / ".git"));
  }
  ReadDenials d = collect_read_denials(policy, roots);
  // The denial comes first and the allowed names reopen after it. The name and folder denials
  // follow both, so an .env.example inside a denied folder stays unreadable.
  for (const auto& [prefix, allowed] : d.deny_prefixes) {
    p += fmt::format("(deny file-read* (regex #\"/{}[^/]+$\"))\n", escape_profile_regex(prefix));
    for (const auto& name : allowed)
      p += fmt::format("(allow file-read* (regex #\"/{}$\"))\n", escape_profile_regex(name));
  }
  for (const auto& name : d.deny_names)
    p += fmt::format("(deny file-read* (regex #\"/{}$\"))\n", escape_profile_regex(name));
  for (const auto& path : d.deny_paths)
    p += fmt::format("(deny file-read* (subpath (param \"{}\")))\n", add_profile_param(params, "READ_DENY", path));
  for (const auto& [dir, exceptions] : d.deny_with_exceptions) {
    // One rule denies the folder except where a path lies under an exception; each require-not
    // removes one subtree from the denial.
    p += fmt::format("(deny file-read* (require-all (subpath (param \"{}\"))", add_profile_param(params, "READ_DENY", dir));
    for (const auto& e : exceptions)
      p += fmt::format(" (require-not (subpath (param \"{}\")))", add_profile_param(params, "READ_OPEN", e));
    p += "))\n";
  }
  return p;
}

std::vector<std::string> seatbelt_args(const SandboxPolicy& policy, const std::vector<fs::path>& roots) {
  ProfileParams params;
  // Must run before the loop below, because building the profile is what fills params.
  std::string profile = seatbelt_profile(policy, roots, params);
  std::vector<std::string> args = {"-p", std::move(profile)};
  for (const auto& [name, path] : params) {
    args.emplace_back("-D");
    args.push_back(name + "=" + display_path(path));
  }
  // Ends sandbox-exec's own options, so what the caller appends is taken as the command to run.
  args.emplace_back("--");
  return args;
}

}  // namespace qm::sandbox
