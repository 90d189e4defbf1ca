/*
 * Builds the value that describes a confined launch and derives from it what the back ends
 * enforce. Raw roots go into a SandboxPolicy, validate_writable_roots turns them into canonical
 * directories, and collect_read_denials needs that validated list to decide which denied folders
 * get openings. Path comparisons are lexical, so both sides are resolved first. The one piece of
 * mutable shared state is the installed roots reader, guarded by a mutex; the sensitive-path table
 * is built once and then only read.
 */
#include "agent-core/tools/bash/sandbox/policy.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/judgment/permission/path_policy.h"
#include "agent-core/tools/bash/sandbox/bubblewrap.h"
#include "agent-core/tools/bash/sandbox/seatbelt.h"

namespace qm::sandbox {

namespace {

// Guards g_roots_source; readers copy the callable under the lock and run the copy after releasing
// it.
std::mutex g_roots_mutex;
std::function<PolicyRoots()> g_roots_source;

// Strict check: besides malformed bytes it rejects overlong forms, surrogates and values above
// U+10FFFF. For example C0 AF is read as a two-byte form with value 0x2F, which is below 0x80, so
// it fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray 0x80.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string SandboxConfigError::message() const {
  if (kind == Kind::FilesystemRootWritable) return "refusing to make the filesystem root writable";
  return "writable root " + display_path(root) + " is not an existing absolute directory";
}

// Installing an empty function brings back the permission layer's registry as the source.
void set_policy_roots_source(std::function<PolicyRoots()> source) {
  std::lock_guard lock(g_roots_mutex);
  g_roots_source = std::move(source);
}

// The callable runs outside the lock, so a reader that itself calls set_policy_roots_source does
// not deadlock.
PolicyRoots current_policy_roots() {
  std::function<PolicyRoots()> source;
  {
    std::lock_guard lock(g_roots_mutex);
    source = g_roots_source;
  }
  if (source) return source();
  // Without an installed reader the permission layer's registry (filled at start-up) holds.
  auto policy = permission::load_path_policy();
  return PolicyRoots{std::move(policy.protected_roots), std::move(policy.exempt_roots)};
}

// The static local is initialised once, even with concurrent first callers. Patterns hold
// string_views, so their text must outlive the table, which string literals do.
const std::vector<SensitiveCategory>& sensitive_categories() {
  using K = PatternKind;
  using P = PlatformScope;
  auto home = [](std::initializer_list<std::string_view> names) {
    std::vector<SensitivePattern> out;
    for (auto n : names) out.push_back({K::Home, n, {}});
    return out;
  };
  static const std::vector<SensitiveCategory> table = [&] {
    std::vector<SensitiveCategory> t;
    t.push_back({"credentials", "cloud and tool credentials", P::All, false,
                 home({".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".gcloud", ".kube", ".docker",
                       ".git-credentials", ".netrc", ".npmrc", ".pypirc", ".bunfig.toml", ".config/bun/bunfig.toml",
                       ".vault-token", ".terraform.d", ".terraformrc", ".config/containers/auth.json", ".config/op",
                       ".credentials", ".secrets", ".keys", ".pki", ".config/gh", ".cargo/credentials.toml",
                       ".cargo/credentials", ".gem/credentials", ".pgpass", ".my.cnf", ".config/rclone/rclone.conf"})});
    t.push_back({"password_stores", "password manager or keychain", P::All, false,
                 home({".password-store", ".1password", ".op"})});
    auto mac_stores = home({"Library/Keychains"});
    mac_stores.push_back({K::Absolute, "/Library/Keychains", {}});
    for (auto& p : home({"Library/Group Containers/2BUA8C4S2C.com.1password", "Library/Application Support/1Password",
                         "Library/Containers/com.1password.1password"}))
      mac_stores.push_back(p);
    t.push_back({"password_stores_macos", "password manager or keychain", P::MacOS, false, mac_stores});
    t.push_back({"password_stores_linux", "password manager or keychain", P::Linux, false,
                 home({".local/share/keyrings"})});
    // The true flag does not matter to collect_read_denials, which never looks at it: these files
    // are denied to a confined shell like those of the other rows.
    t.push_back({"shell_configs", "shell configuration", P::All, true,
                 home({".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".bashrc", ".bash_profile",
                       ".bash_login", ".bash_logout", ".profile", ".config/fish"})});
    t.push_back({"shell_history", "shell or REPL history", P::All, false,
                 home({".bash_history", ".zsh_history", ".history", ".python_history", ".node_repl_history",
                       ".psql_history", ".mysql_history", ".sqlite_history", ".local/share/fish/fish_history"})});
    t.push_back({"browser_data_macos", "browser data", P::MacOS, false,
                 home({"Library/Application Support/Google/Chrome", "Library/Application Support/Chromium",
                       "Library/Application Support/Firefox", "Library/Application Support/Microsoft Edge",
                       "Library/Application Support/Arc", "Library/Application Support/BraveSoftware",
                       "Library/Application Support/Vivaldi", "Library/Application Support/com.operasoftware.Opera",
                       "Library/Safari"})});
    t.push_back({"browser_data_linux", "browser data", P::Linux, false,
                 home({".config/google-chrome", ".config/chromium", ".mozilla/firefox", ".config/microsoft-edge",
                       ".config/BraveSoftware", ".config/vivaldi", ".config/opera"})});
    t.push_back({"personal_data_macos", "personal data (messages, mail, device backups)", P::MacOS, false,
                 home({"Library/Messages", "Library/Mail", "Library/Cookies", "Library/Containers/com.apple.Safari",
                       "Library/Application Support/MobileSync"})});
    t.push_back({"agent_credentials", "AI tool credentials", P::All, false,
                 home({".codex/auth.json", ".claude/.credentials.json", ".config/github-copilot"})});
    std::vector<SensitivePattern> secrets;
    secrets.push_back({K::Name, ".env", {}});
    // A name that starts with the prefix is denied unless listed here, so .env.local is denied
    // while .env.example stays readable. The bare .env has no trailing dot and needs its own Name
    // entry above.
    secrets.push_back({K::Prefix, ".env.", {".env.example", ".env.sample", ".env.template", ".env.dist"}});
    for (auto n : {".envrc", ".netrc", ".git-credentials", ".pgpass", "credentials.json", "service-account.json",
                   "service_account.json", "secrets.yaml", "secrets.yml"})
      secrets.push_back({K::Name, n, {}});
    t.push_back({"project_secrets", "secrets file", P::All, false, secrets});
    t.push_back({"system_secrets", "sensitive system file", P::All, false,
                 {{K::Absolute, "/etc/shadow", {}}, {K::Absolute, "/etc/gshadow", {}},
                  {K::Absolute, "/etc/master.passwd", {}}}});
    return t;
  }();
  return table;
}

// A host that is neither macOS nor Linux gets just the rows marked All.
bool applies_on_this_host(PlatformScope scope) {
#if defined(__APPLE__)
  return scope != PlatformScope::Linux;
#elif defined(__linux__)
  return scope != PlatformScope::MacOS;
#else
  return scope == PlatformScope::All;
#endif
}

// Comparing whole components keeps /home/al from counting as a base of /home/alice, which a plain
// string prefix test would accept. Equal paths pass too; is_strict_descendant excludes them.
bool path_starts_with(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator adds an empty last element
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool is_strict_descendant(const fs::path& candidate, const fs::path& base) {
  return path_starts_with(candidate, base) && candidate.lexically_normal() != base.lexically_normal();
}

// Resolving links lets table entries and protected folders be compared with the canonical writable
// roots. The last part of the path need not exist. Relative paths and paths that are not valid
// UTF-8 come back as given.
fs::path resolve_path(const fs::path& path) {
  if (!path.is_absolute() || !valid_utf8(path.native())) return path;
  return bash::canonicalize_existing_prefix(path);
}

// Lossy for invalid input: the returned text then no longer names the same file. The bytes 61 FF
// 62 become a, U+FFFD, b.
std::string display_path(const fs::path& path) {
  const std::string& s = path.native();
  if (valid_utf8(s)) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // Take the longest valid sequence at i, or replace one byte.
    std::size_t len = 0;
    // Windows of four bytes down to one are tried. A window may hold several short characters, but
    // never a cut one, since valid_utf8 rejects truncated sequences.
    for (std::size_t n = 4; n >= 1; --n) {
      if (i + n <= s.size() && valid_utf8(std::string_view(s).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

// An empty HOME counts as unset and falls through to the user database. The entry from getpwuid
// lives in static storage, so its directory is copied into a path at once.
std::optional<fs::path> home_directory() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Nothing is checked here; the roots stay raw until validate_writable_roots. The scratch folder is
// stored twice, as a writable root and in scratch_dir, so that collect_read_denials can tell it
// from the other roots. The protected and exempt lists are fetched on each call, so a change in
// them reaches the next launch.
SandboxPolicy build_sandbox_policy(const std::optional<fs::path>& working_directory, const fs::path& scratch_dir,
                                   bool network_allowed) {
  SandboxPolicy p;
  if (working_directory) p.writable_roots.push_back(*working_directory);
  p.writable_roots.push_back(scratch_dir);
  p.scratch_dir = scratch_dir;
  p.home_dir = home_directory();
  auto roots = current_policy_roots();
  p.protected_roots = std::move(roots.protected_roots);
  p.exempt_roots = std::move(roots.exempt_roots);
  p.network_enabled = network_allowed;
  return p;
}

// Order of first appearance is kept, and two spellings of one directory collapse into one entry.
// An empty list gives an empty result, not an error.
std::expected<std::vector<fs::path>, SandboxConfigError> validate_writable_roots(const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    // The error-code overload reports a missing path through ec instead of throwing; a relative
    // root never reaches it.
    fs::path canon = root.is_absolute() ? fs::canonical(root, ec) : fs::path();
    if (!root.is_absolute() || ec || !fs::is_directory(canon, ec))
      return std::unexpected(SandboxConfigError{SandboxConfigError::Kind::InvalidWritableRoot, root});
    // Tested on the canonical form, so /usr/.. or a link to / is refused as well as a plain /.
    if (canon == canon.root_path())
      return std::unexpected(SandboxConfigError{SandboxConfigError::Kind::FilesystemRootWritable, {}});
    if (std::find(out.begin(), out.end(), canon) == out.end()) out.push_back(canon);
  }
  return out;
}

// Sorts the table's patterns into denials by name, by prefix and by path, then adds the protected
// folders. Expects the output of validate_writable_roots, because raw roots with links would not
// match the resolved paths compared here.
ReadDenials collect_read_denials(const SandboxPolicy& policy, const std::vector<fs::path>& validated_roots) {
  ReadDenials d;
  std::vector<fs::path> user_paths;
  for (const auto& row : sensitive_categories()) {
    if (!applies_on_this_host(row.platform)) continue;
    for (const auto& pat : row.patterns) {
      switch (pat.kind) {
        case PatternKind::Home:
          // Without a known home directory there is nothing to anchor these patterns to, so they
          // are skipped.
          if (policy.home_dir) user_paths.push_back(resolve_path(*policy.home_dir / fs::path(pat.text)));
          break;
        case PatternKind::Absolute:
          user_paths.push_back(resolve_path(fs::path(pat.text)));
          break;
        case PatternKind::Name:
          d.deny_names.emplace_back(pat.text);
          break;
        case PatternKind::Prefix:
          d.deny_prefixes.emplace_back(std::string(pat.text),
                                       std::vector<std::string>(pat.allowed.begin(), pat.allowed.end()));
          break;
      }
    }
  }
  auto roots_inside = [&](const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& r : validated_roots)
      if (is_strict_descendant(r, dir)) out.push_back(r);
    return out;
  };
  // Each path being a prefix of the other means they are equal component by component.
  auto is_root = [&](const fs::path& p) {
    return std::any_of(validated_roots.begin(), validated_roots.end(),
                       [&](const fs::path& r) { return path_starts_with(r, p) && path_starts_with(p, r); });
  };

  // A user folder the user chose as a writable root is theirs to work in. One that holds a
  // writable root stays denied around it: the root is opened inside it, nothing else.
  std::sort(user_paths.begin(), user_paths.end());
  // Different entries can resolve to one path, for instance when one folder is a link to another.
  // The sort above puts such repeats side by side, as std::unique requires.
  user_paths.erase(std::unique(user_paths.begin(), user_paths.end()), user_paths.end());
  // Take .docker in the home folder. If it is itself a writable root it is skipped; if only
  // .docker/ctx is a root, .docker is denied with that one exception. A root above it, such as the
  // home folder itself, lifts nothing: .docker goes to deny_paths.
  for (auto& p : user_paths) {
    if (is_root(p)) continue;
    auto inside = roots_inside(p);
    if (inside.empty())
      d.deny_paths.push_back(std::move(p));
    else
      d.deny_with_exceptions.emplace_back(std::move(p), std::move(inside));
  }

  // The application's own folders stay denied whatever the roots: only the exempt folders and
  // the conversation's own scratch folder are opened inside them. Another writable root there
  // (a working directory or a granted path) stays covered.
  std::optional<fs::path> scratch;
  if (policy.scratch_dir) {
    std::error_code ec;
    fs::path canon = fs::canonical(*policy.scratch_dir, ec);
    // The scratch folder counts only if it still resolves and is among the validated roots;
    // otherwise no opening is made for it.
    if (!ec && std::find(validated_roots.begin(), validated_roots.end(), canon) != validated_roots.end())
      scratch = canon;
  }
  std::vector<fs::path> exempt;
  for (const auto& e : policy.exempt_roots) exempt.push_back(resolve_path(e));
  // There is no is_root test in this loop, so a writable root equal to a protected folder does not
  // lift the denial. An exempt folder must lie strictly below the protected one to become an
  // exception.
  for (const auto& raw : policy.protected_roots) {
    fs::path root = resolve_path(raw);
    std::vector<fs::path> exceptions;
    for (const auto& e : exempt)
      if (is_strict_descendant(e, root)) exceptions.push_back(e);
    if (scratch && is_strict_descendant(*scratch, root)) exceptions.push_back(*scratch);
    if (exceptions.empty())
      d.deny_paths.push_back(root);
    else
      d.deny_with_exceptions.emplace_back(root, std::move(exceptions));
  }
  // Protected folders were appended after the earlier sort and may repeat a table path, so the
  // list is sorted and made unique again.
  std::sort(d.deny_paths.begin(), d.deny_paths.end());
  d.deny_paths.erase(std::unique(d.deny_paths.begin(), d.deny_paths.end()), d.deny_paths.end());
  return d;
}

std::vector<fs::path> protected_startup_paths(const fs::path& home) {
  std::vector<fs::path> out;
  for (std::string_view name : kProtectedStartupFiles) {
    // The slash only marks a folder in the list; removing it gives a path without an empty last
    // component.
    if (name.ends_with('/')) name.remove_suffix(1);
    fs::path p = resolve_path(home / fs::path(name));
    if (out.empty() || out.back() != p) out.push_back(std::move(p));
  }
  return out;
}

// Moves the shell's command line behind the wrapper: bash with -c ls ends up as the wrapper's
// program, the wrapper's arguments, then bash, -c, ls. A bad root returns the error and no launch,
// so the caller gets no unconfined fallback from here.
std::expected<LaunchSettings, SandboxConfigError> wrap_in_sandbox(const SandboxBackend& backend,
                                                                  const SandboxPolicy& policy, LaunchSettings launch) {
  auto roots = validate_writable_roots(policy.writable_roots);
  if (!roots) return std::unexpected(roots.error());
  if (const auto* bw = std::get_if<Bubblewrap>(&backend)) {
    std::vector<std::string> args = bubblewrap_args(policy, *roots, launch.cwd);
    // The shell's program must be copied into the arguments before launch.program is overwritten
    // below.
    args.push_back(launch.program);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    launch.program = display_path(bw->program);
    launch.args = std::move(args);
    return launch;
  }
  // These arguments already end with the -- separator, so the shell's program can follow directly.
  std::vector<std::string> args = seatbelt_args(policy, *roots);
  args.push_back(launch.program);
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  launch.program = std::string(kSandboxExecProgram);
  launch.args = std::move(args);
  return launch;
}

// Reports roots as configured, not validated, and leaves temp_channel unset. An inactive sandbox
// gives no facts at all.
std::optional<SandboxFacts> describe_sandbox(const std::optional<fs::path>& working_directory,
                                             const std::optional<fs::path>& scratch_dir, bool active,
                                             bool network_allowed) {
  if (!active) return std::nullopt;
  SandboxFacts f;
  // build_sandbox_policy needs a scratch folder, so without one the facts are filled in by hand
  // with the working directory alone.
  if (!scratch_dir) {
    if (working_directory) f.writable_roots.push_back(display_path(*working_directory));
    f.network_enabled = network_allowed;
    return f;
  }
  SandboxPolicy p = build_sandbox_policy(working_directory, *scratch_dir, network_allowed);
  for (const auto& r : p.writable_roots) f.writable_roots.push_back(display_path(r));
  f.network_enabled = p.network_enabled;
  return f;
}

// Pure text joining with no normalisation: a/ and b give a//b, and an empty first part gives /b.
std::string join_with_slash(std::string_view a, std::string_view b) {
  std::string out(a);
  out += '/';
  out += b;
  return out;
}

// Accepts only ASCII letters, digits, - and _. That rules out .. and separators, and also an
// absolute name, which operator/ would put in place of the base. A name with a dot, such as a.txt,
// is refused too.
std::optional<fs::path> join_safe_component(const fs::path& base, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return base / fs::path(name);
}

}  // namespace qm::sandbox
