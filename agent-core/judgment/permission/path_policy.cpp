/*
 * Decides which paths a read, a write or a credential check must refuse, by matching them against
 * pattern tables and the registered application folders. load_path_policy takes a snapshot of the
 * homes, the real places of absolute patterns and the registered roots, so a folder must be
 * registered before the policy that should know it is loaded. The classify functions judge a path
 * first as text, with "." and ".." removed, and then at the places it really leads to.
 * SensitivePathMatcher holds the sensitive table as prepared text for a quick yes or no. Protected
 * writes use fixed prefix lists instead of the tables.
 */
#include "agent-core/judgment/permission/path_policy.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "platform/fs/real_location.h"

namespace qm::permission {

namespace {

// The first two kinds match a place and everything below it. The two file name kinds look only at
// the last component, so they match in any folder.
enum class PatternKind { HomeRelative, Absolute, FileName, FileNamePrefix };
enum class Platform { All, MacOs, Linux };

// The exceptions are whole file names, and match_pattern reads them only for FileNamePrefix. The
// views point at string literals, so copying a pattern is cheap and nothing dangles.
struct Pattern {
  PatternKind kind;
  std::string_view text;
  std::vector<std::string_view> exceptions = {};
};

// A write_only row marks a path as sensitive without blocking reads of it; read_block_reason lets
// such a match pass.
struct Category {
  std::string_view key;
  std::string_view label;
  Platform platform;
  bool write_only;
  std::vector<Pattern> patterns;
};

Pattern home(std::string_view t) { return {PatternKind::HomeRelative, t}; }
Pattern absolute(std::string_view t) { return {PatternKind::Absolute, t}; }
Pattern file_name(std::string_view t) { return {PatternKind::FileName, t}; }

std::vector<Pattern> homes(std::initializer_list<std::string_view> texts) {
  std::vector<Pattern> out;
  for (auto t : texts) out.push_back(home(t));
  return out;
}

// Row order decides which label a path gets, since match_sensitive_category keeps the first hit
// unless it is write-only and a later row blocks reads. The table is built once, on first use.
const std::vector<Category>& sensitive_categories() {
  static const std::vector<Category> rows = [] {
    std::vector<Category> r;
    r.push_back({"credentials", "cloud and tool credentials", Platform::All, false,
                 homes({".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".gcloud", ".kube", ".docker",
                        ".git-credentials", ".netrc", ".npmrc", ".pypirc", ".bunfig.toml", ".config/bun/bunfig.toml",
                        ".vault-token", ".terraform.d", ".terraformrc", ".config/containers/auth.json", ".config/op",
                        ".credentials", ".secrets", ".keys", ".pki", ".config/gh", ".cargo/credentials.toml",
                        ".cargo/credentials", ".gem/credentials", ".pgpass", ".my.cnf", ".config/rclone/rclone.conf"})});
    r.push_back({"password_stores", "password manager or keychain", Platform::All, false,
                 homes({".password-store", ".1password", ".op"})});
    {
      auto p = homes({"Library/Keychains"});
      p.push_back(absolute("/Library/Keychains"));
      for (auto t : {"Library/Group Containers/2BUA8C4S2C.com.1password", "Library/Application Support/1Password",
                     "Library/Containers/com.1password.1password"})
        p.push_back(home(t));
      r.push_back({"password_stores_macos", "password manager or keychain", Platform::MacOs, false, p});
    }
    r.push_back({"password_stores_linux", "password manager or keychain", Platform::Linux, false,
                 homes({".local/share/keyrings"})});
    // The one write-only row: these files may be read, but a change to them would run in the
    // user's next shell.
    r.push_back({"shell_configs", "shell configuration", Platform::All, true,
                 homes({".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".bashrc", ".bash_profile",
                        ".bash_login", ".bash_logout", ".profile", ".config/fish"})});
    r.push_back({"shell_history", "shell or REPL history", Platform::All, false,
                 homes({".bash_history", ".zsh_history", ".history", ".python_history", ".node_repl_history",
                        ".psql_history", ".mysql_history", ".sqlite_history", ".local/share/fish/fish_history"})});
    r.push_back({"browser_data_macos", "browser data", Platform::MacOs, false,
                 homes({"Library/Application Support/Google/Chrome", "Library/Application Support/Chromium",
                        "Library/Application Support/Firefox", "Library/Application Support/Microsoft Edge",
                        "Library/Application Support/Arc", "Library/Application Support/BraveSoftware",
                        "Library/Application Support/Vivaldi", "Library/Application Support/com.operasoftware.Opera",
                        "Library/Safari"})});
    r.push_back({"browser_data_linux", "browser data", Platform::Linux, false,
                 homes({".config/google-chrome", ".config/chromium", ".mozilla/firefox", ".config/microsoft-edge",
                        ".config/BraveSoftware", ".config/vivaldi", ".config/opera"})});
    r.push_back({"personal_data_macos", "personal data (messages, mail, device backups)", Platform::MacOs, false,
                 homes({"Library/Messages", "Library/Mail", "Library/Cookies", "Library/Containers/com.apple.Safari",
                        "Library/Application Support/MobileSync"})});
    r.push_back({"agent_credentials", "AI tool credentials", Platform::All, false,
                 homes({".codex/auth.json", ".claude/.credentials.json", ".config/github-copilot"})});
    // ".env" needs its own entry because the prefix ".env." matches only longer names. So
    // ".env.local" is a secrets file, while ".env.example" is let through by the exceptions.
    r.push_back({"project_secrets", "secrets file", Platform::All, false,
                 {file_name(".env"),
                  {PatternKind::FileNamePrefix, ".env.", {".env.example", ".env.sample", ".env.template", ".env.dist"}},
                  file_name(".envrc"), file_name(".netrc"), file_name(".git-credentials"), file_name(".pgpass"),
                  file_name("credentials.json"), file_name("service-account.json"), file_name("service_account.json"),
                  file_name("secrets.yaml"), file_name("secrets.yml")}});
    r.push_back({"system_secrets", "sensitive system file", Platform::All, false,
                 {absolute("/etc/shadow"), absolute("/etc/gshadow"), absolute("/etc/master.passwd")}});
    return r;
  }();
  return rows;
}

// The table behind match_credential_category, apart from the sensitive one: it adds startup
// locations and agent settings and has no file name patterns, so a project's ".env" does not match
// here. The write_only field is not consulted for these rows.
const std::vector<Category>& protected_categories() {
  static const std::vector<Category> rows = [] {
    std::vector<Category> r;
    r.push_back({"credential_stores", "credential store", Platform::All, false,
                 homes({".aws", ".azure", ".config/gcloud", ".gcloud", ".kube", ".docker", ".git-credentials", ".netrc",
                        ".npmrc", ".pypirc", ".vault-token", ".terraform.d", ".terraformrc", ".config/op", ".config/gh",
                        ".config/containers/auth.json", ".cargo/credentials.toml", ".cargo/credentials",
                        ".gem/credentials", ".pgpass", ".my.cnf", ".password-store", ".1password", ".codex/auth.json",
                        ".claude/.credentials.json"})});
    r.push_back({"credential_stores_macos", "credential store", Platform::MacOs, false, homes({"Library/Keychains"})});
    r.push_back({"credential_stores_linux", "credential store", Platform::Linux, false,
                 homes({".local/share/keyrings"})});
    {
      auto p = homes({".bash_logout", ".zlogout", ".config/fish"});
      p.push_back(absolute("/var/spool/cron"));
      r.push_back({"persistence", "login or scheduled startup location", Platform::All, false, p});
    }
    // On macOS /var is a link to /private/var, so both spellings are listed and either one matches
    // as plain text.
    r.push_back({"persistence_macos", "login or scheduled startup location", Platform::MacOs, false,
                 {home("Library/LaunchAgents"), home("Library/LaunchDaemons"), absolute("/var/at/tabs"),
                  absolute("/private/var/at/tabs")}});
    r.push_back({"persistence_linux", "login or scheduled startup location", Platform::Linux, false,
                 homes({".config/systemd", ".config/autostart", ".local/share/systemd", ".xprofile", ".xinitrc"})});
    r.push_back({"agent_settings", "AI agent settings", Platform::All, false,
                 homes({".claude/settings.json", ".claude/settings.local.json", ".codex/config.toml", ".config/git"})});
    return r;
  }();
  return rows;
}

// The choice is made when the program is built. Any system that is neither Apple nor Windows takes
// the Linux rows, and Windows takes only the rows for all platforms.
bool applies(Platform p) {
#if defined(__APPLE__)
  return p != Platform::Linux;
#elif defined(_WIN32)
  return p == Platform::All;
#else
  return p != Platform::MacOs;
#endif
}

constexpr std::string_view kAppDataLabel = "Quillmere app data";
// The closing slash makes each prefix end at a component, so "/etc/hosts" is caught and
// "/etcetera" is not.
constexpr std::array<std::string_view, 6> kSystemPrefixes{"/etc/", "/usr/", "/bin/", "/sbin/", "/System/", "/Library/"};
// Names relative to the home folder. An entry with a closing slash stands for a folder:
// protected_write_text compares it without the slash for the folder itself and with it for what
// lies inside.
constexpr std::array<std::string_view, 11> kUserFiles{".bashrc",       ".zshrc",   ".profile", ".bash_profile",
                                                      ".bash_login",   ".zshenv",  ".zlogin",  ".zprofile",
                                                      ".ssh/",         ".gnupg/",  ".gitconfig"};
constexpr std::array<std::string_view, 9> kRepositoryPaths{".git/hooks/",   ".git/hooks", ".git/config",
                                                           ".git/objects/", ".git/objects", ".git/refs/",
                                                           ".git/refs",     ".git/HEAD",  ".git/index"};

// Each list has its own lock, so registering a protected folder does not hold up readers of the
// exempt list. load_path_policy copies the lists under shared locks.
struct Registry {
  std::shared_mutex protected_lock;
  std::vector<fs::path> protected_roots;
  std::shared_mutex exempt_lock;
  std::vector<fs::path> exempt_roots;
};

// A function-local static is built on first use, so folders can be registered even while other
// static objects are being initialised.
Registry& registry() {
  static Registry r;
  return r;
}

// Normalizing first makes "/a/c/" and "/a/b/../c" count as the same folder, which is then listed
// once. The lock covers both the search and the append, so two threads cannot add the same folder
// twice.
void register_into(std::shared_mutex& lock, std::vector<fs::path>& list, const fs::path& folder) {
  fs::path normalized = normalize_path(folder);
  std::unique_lock guard(lock);
  for (const auto& p : list) {
    if (p == normalized) return;
  }
  list.push_back(std::move(normalized));
}

// canonical needs the whole path to exist, so a missing file or an unreadable folder on the way
// gives none. resolve_path_for_policy relies on that to find the part that does exist.
std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<std::string> final_name_utf8(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  // Native paths on Linux are bytes; a name that is not valid UTF-8 never equals a pattern,
  // and the patterns are ASCII, so a byte comparison gives the same answer.
  return path.filename().string();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The answer is the text shown to the user, not the path itself. With a home of /home/ann,
// "/home/ann/.ssh/id_rsa" gives "~/.ssh", whichever of the policy's homes matched; a prefix
// pattern gives the full file name, such as ".env.local".
std::optional<std::string> match_pattern(const PathPolicy& policy, const Pattern& pattern, const fs::path& path) {
  switch (pattern.kind) {
    case PatternKind::HomeRelative:
      for (const auto& h : policy.homes) {
        if (path_starts_with(path, h / fs::path(std::string(pattern.text)))) return "~/" + std::string(pattern.text);
      }
      return std::nullopt;
    case PatternKind::Absolute: {
      fs::path p{std::string(pattern.text)};
      if (path_starts_with(path, p)) return std::string(pattern.text);
      // Catches a resolved path whose pattern runs through a link. On macOS /etc leads to
      // /private/etc, so "/private/etc/master.passwd" is still reported as "/etc/master.passwd".
      for (const auto& [text, real] : policy.absolute_real_locations) {
        if (text == pattern.text && real && path_starts_with(path, *real)) return std::string(pattern.text);
      }
      return std::nullopt;
    }
    case PatternKind::FileName: {
      auto name = final_name_utf8(path);
      if (name && *name == pattern.text) return std::string(pattern.text);
      return std::nullopt;
    }
    case PatternKind::FileNamePrefix: {
      auto name = final_name_utf8(path);
      // The name must be longer than the prefix, so at least one character has to follow ".env.".
      if (!name || name->size() <= pattern.text.size() || !name->starts_with(pattern.text)) return std::nullopt;
      for (auto e : pattern.exceptions) {
        if (*name == e) return std::nullopt;
      }
      return name;
    }
  }
  return std::nullopt;
}

constexpr std::string_view kForeignViewLabel = "another process's view of the file system";

// The places a path is judged at besides its written form: where its lexical form resolves,
// and where the kernel really takes the path as written (links and ".." followed in the order
// the kernel meets them), each only when it differs from the written form.
struct JudgedPlaces {
  std::vector<fs::path> real;
  // Set when the path runs through a /proc link into another mount namespace: no text of ours
  // says what it reaches, so it is refused as that link.
  std::optional<fs::path> foreign_view;
};

JudgedPlaces places_of(const fs::path& path, const fs::path& lexical) {
  JudgedPlaces out;
  auto add = [&](const std::optional<fs::path>& p) {
    // The written form is judged by the callers themselves, so a place equal to it would only
    // repeat that work.
    if (!p || *p == lexical) return;
    for (const auto& q : out.real)
      if (q == *p) return;
    out.real.push_back(*p);
  };
  // This one follows links after ".." has been removed as text. It also works for a file that does
  // not exist yet, such as the target of a first write.
  add(resolve_path_for_policy(lexical));
  // Takes the path as written and not the lexical form: once "link/.." has been cancelled as text,
  // the link that the kernel would have followed is gone.
  fsys::ReachedLocation reached = fsys::reached_location(path);
  out.foreign_view = std::move(reached.foreign_view);
  add(reached.path);
  return out;
}

// The hooks and configuration of the repositories a repository keeps inside its .git folder
// (submodules under .git/modules/<name>, whose name may hold slashes) and the per-worktree
// configuration: code runs from them as it runs from .git/hooks and .git/config.
std::optional<std::string> submodule_or_worktree_config(std::string_view p) {
  // Splits at "/" and drops empty parts, so doubled or trailing slashes do not shift the positions
  // tested below.
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > i) parts.push_back(p.substr(i, slash - i));
    i = slash + 1;
  }
  // Every ".git" component is tried, because one repository may lie inside another and the first
  // hit need not be the one that matters.
  for (std::size_t g = 0; g < parts.size(); ++g) {
    if (parts[g] != ".git") continue;
    // Counts only as the last component, since it is a file; the same name used for a folder
    // further up does not match.
    if (g + 1 < parts.size() && parts[g + 1] == "config.worktree" && g + 2 == parts.size()) return ".git/config.worktree";
    if (g + 1 >= parts.size() || (parts[g + 1] != "modules" && parts[g + 1] != "worktrees")) continue;
    bool modules = parts[g + 1] == "modules";
    // Position g+2 always belongs to the name, so a submodule that is itself called "hooks" is not
    // taken for the hooks folder. For ".git/modules/libs/zlib/hooks/pre-commit" the loop passes
    // "zlib" at g+3 and matches "hooks" at g+4.
    for (std::size_t k = g + 3; k < parts.size(); ++k) {
      if (modules && parts[k] == "hooks") return ".git/modules/*/hooks/";
      bool last = k + 1 == parts.size();
      if (last && modules && parts[k] == "config") return ".git/modules/*/config";
      if (last && parts[k] == "config.worktree")
        return modules ? ".git/modules/*/config.worktree" : ".git/worktrees/*/config.worktree";
    }
  }
  return std::nullopt;
}

// Judges one text form of a path and gives the refusal or none. check_protected_write_path calls
// it for the written form and for each real place, while caller_path only serves the message, so
// the user sees the path they gave.
std::optional<std::string> protected_write_text(const std::string& p, const fs::path& caller_path) {
  for (auto prefix : kSystemPrefixes) {
    if (p.starts_with(prefix)) return "Write blocked: protected system directory (" + caller_path.string() + ")";
  }
  if (auto h = home_folder()) {
    std::string home_text = h->string();
    if (!home_text.empty() && p.starts_with(home_text)) {
      std::string_view rest(p);
      rest.remove_prefix(home_text.size());
      while (rest.starts_with('/')) rest.remove_prefix(1);
      for (auto e : kUserFiles) {
        std::string_view trimmed = e;
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        // The first test catches the entry itself, the second what lies below it: "/home/ann/.ssh"
        // leaves ".ssh", equal to the trimmed entry, and "/home/ann/.ssh/config" leaves
        // ".ssh/config", which starts with ".ssh/".
        if (rest == trimmed || rest.starts_with(e)) return "Write blocked: protected user file (~/" + std::string(e) + ")";
      }
    }
  }
  // The entries are looked for at the end, in the middle and at the start of the path, so a
  // repository at any depth is covered without searching for its root.
  for (auto e : kRepositoryPaths) {
    std::string_view trimmed = e;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    bool hit = false;
    // The character before the match must be a slash: "/ws/.git/config" is a hit,
    // "/ws/my.git/config" is not. The size comparison comes first because with equal lengths the
    // index would wrap below zero.
    if (ends_with(p, trimmed) &&
        (p.size() == trimmed.size() || p[p.size() - trimmed.size() - 1] == '/'))
      hit = true;
    else if (p.find("/" + std::string(trimmed) + "/") != std::string::npos)
      hit = true;
    else if (p.starts_with(e))
      hit = true;
    else if (p.starts_with("/" + std::string(e)))
      hit = true;
    if (hit) return "Write blocked: protected repository path (" + std::string(e) + ")";
  }
  if (auto m = submodule_or_worktree_config(p)) return "Write blocked: protected repository path (" + *m + ")";
  return std::nullopt;
}

}  // namespace

void register_protected_app_root(const fs::path& folder) {
  auto& r = registry();
  register_into(r.protected_lock, r.protected_roots, folder);
}

// In find_protected_app_root an exempt folder counts only when it lies inside a protected root;
// elsewhere it changes nothing there.
void register_exempt_app_root(const fs::path& folder) {
  auto& r = registry();
  register_into(r.exempt_lock, r.exempt_roots, folder);
}

// An empty HOME counts as unset and the password entry is asked instead. With neither, the policy
// has no homes and the home patterns match nothing.
std::optional<fs::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

PathPolicy load_path_policy() {
  PathPolicy policy;
  if (auto h = home_folder()) {
    // Both the spelling in HOME and its real location are kept, since a path may arrive in either
    // form. Without links in HOME the two entries are equal.
    policy.homes.push_back(*h);
    if (auto real = real_path(*h)) policy.homes.push_back(*real);
  }
  for (const auto* table : {&sensitive_categories(), &protected_categories()}) {
    for (const auto& row : *table) {
      if (!applies(row.platform)) continue;
      for (const auto& pattern : row.patterns) {
        if (pattern.kind != PatternKind::Absolute) continue;
        // Resolved once here, so matching a path needs no file system call for it. A location that
        // does not exist now stays empty for the life of this policy.
        policy.absolute_real_locations.emplace_back(std::string(pattern.text),
                                                    real_path(fs::path(std::string(pattern.text))));
      }
    }
  }
  auto& r = registry();
  {
    // The two locks are taken one after the other and never together, so there is no lock order to
    // keep.
    std::shared_lock guard(r.protected_lock);
    policy.protected_roots = r.protected_roots;
  }
  {
    std::shared_lock guard(r.exempt_lock);
    policy.exempt_roots = r.exempt_roots;
  }
  return policy;
}

// Works on text alone and never asks the file system, so "/a/./b//../c" becomes "/a/c" even if b
// is a link. Callers that must know where links lead also use places_of.
fs::path normalize_path(const fs::path& path) {
  fs::path out;
  std::vector<fs::path> names;
  fs::path head;
  if (path.has_root_name()) head /= path.root_name();
  if (path.has_root_directory()) head /= path.root_directory();
  for (const auto& part : path.relative_path()) {
    const auto s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // A ".." with nothing left to remove is dropped: "/../x" becomes "/x", and a relative "../x"
      // becomes "x".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  out = head;
  for (const auto& n : names) out /= n;
  return out;
}

// Resolves the longest part of the path that exists and puts the missing names back behind it. If
// /ws/link leads to /etc and new.txt does not exist, "/ws/link/new.txt" fails, "/ws/link" gives
// "/etc", and the result is "/etc/new.txt".
std::optional<fs::path> resolve_path_for_policy(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> tail;
  while (true) {
    if (auto real = real_path(current)) {
      fs::path result = *real;
      // The names were collected from the last one upwards, so they are appended in reverse.
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) result /= *it;
      return result;
    }
    if (!current.has_filename()) return std::nullopt;
    tail.push_back(current.filename());
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

// Compares whole components, so "/a/bc" does not start with "/a/b". An empty prefix matches every
// path.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator forms an empty component
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

// An exemption lifts only the roots that contain it. With root /data/app and exempt folder
// /data/app/skills, a file in skills is free; if /data/app/skills/private is also a root, files
// there stay blocked, because the exempt folder does not lie inside that root.
std::optional<fs::path> find_protected_app_root(const std::vector<fs::path>& roots,
                                                const std::vector<fs::path>& exempt, const fs::path& path) {
  for (const auto& r : roots) {
    if (!path_starts_with(path, r)) continue;
    bool exempted = false;
    for (const auto& e : exempt) {
      if (path_starts_with(e, r) && path_starts_with(path, e)) {
        exempted = true;
        break;
      }
    }
    if (!exempted) return r;
  }
  return std::nullopt;
}

// Judges the path exactly as given and resolves nothing, so callers pass a normalized or already
// resolved one. An application folder is tested first and blocks reads, so no table row can
// replace it.
std::optional<SensitivePathMatch> match_sensitive_category(const PathPolicy& policy, const fs::path& path) {
  std::optional<SensitivePathMatch> current;
  if (auto root = find_protected_app_root(policy.protected_roots, policy.exempt_roots, path))
    current = SensitivePathMatch{root->string(), std::string(kAppDataLabel), false};
  for (const auto& row : sensitive_categories()) {
    if (!applies(row.platform)) continue;
    for (const auto& pattern : row.patterns) {
      auto answer = match_pattern(policy, pattern, path);
      if (!answer) continue;
      if (!current) {
        current = SensitivePathMatch{*answer, std::string(row.label), row.write_only};
      } else if (current->write_only && !row.write_only) {
        current = SensitivePathMatch{*answer, std::string(row.label), false};
      }
    }
  }
  return current;
}

namespace {

// A path as its components in one text: "/" first for an absolute path, then the other
// components joined by single separators; repeated and trailing separators, which make empty
// components, are dropped. One path starts with another, component by component, exactly when
// its text starts with the other's at a separator (`under`).
std::string component_key(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  if (p.starts_with('/')) out += '/';
  for (std::size_t i = 0; i < p.size();) {
    std::size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > i) {
      // The separator is added only between components: "/a//b/" grows from "/" to "/a" and then
      // "/a/b", without a second slash after the leading one.
      if (!out.empty() && out.back() != '/') out += '/';
      out.append(p.substr(i, slash - i));
    }
    i = slash + 1;
  }
  return out;
}

// Tells whether component_key would return the text unchanged, so matches can skip building a
// string. The single "/" passes, as does an empty text.
bool is_component_key(std::string_view p) {
  return p.find("//") == std::string_view::npos && (p.size() <= 1 || !p.ends_with('/'));
}

bool under(std::string_view key, std::string_view prefix) {
  // Must come first, since back() on an empty prefix is undefined.
  if (prefix.empty()) return true;
  if (!key.starts_with(prefix)) return false;
  // After a textual match the prefix must end at a component: "/a/b" covers "/a/b" and "/a/b/c"
  // but not "/a/bc". The last test is for the prefix "/", which already ends in its separator.
  return key.size() == prefix.size() || key[prefix.size()] == '/' || prefix.back() == '/';
}

}  // namespace

// Copies what it needs out of the policy and the table, so it does not depend on the policy object
// afterwards. The write_only flag is not kept: ".zshrc" in a home also matches, and a caller who
// cares only about reads must classify the hit, as LinkedFileCheck does.
SensitivePathMatcher::SensitivePathMatcher(const PathPolicy& policy) {
  for (const auto& r : policy.protected_roots) {
    Root root{component_key(r.native()), {}};
    for (const auto& e : policy.exempt_roots)
      if (path_starts_with(e, r)) root.exempt.push_back(component_key(e.native()));
    roots_.push_back(std::move(root));
  }
  for (const auto& h : policy.homes) homes_.push_back(component_key(h.native()));
  for (const auto& row : sensitive_categories()) {
    if (!applies(row.platform)) continue;
    for (const auto& pattern : row.patterns) {
      const std::string text(pattern.text);
      switch (pattern.kind) {
        case PatternKind::HomeRelative:
          home_patterns_.push_back(component_key(text));
          break;
        case PatternKind::Absolute:
          places_.push_back(component_key(text));
          for (const auto& [t, real] : policy.absolute_real_locations)
            if (t == pattern.text && real) places_.push_back(component_key(real->native()));
          break;
        case PatternKind::FileName:
          names_.push_back(text);
          break;
        case PatternKind::FileNamePrefix:
          name_prefixes_.push_back({text, {pattern.exceptions.begin(), pattern.exceptions.end()}});
          break;
      }
    }
  }
}

// Expects a key as component_key makes it, because `under` compares plain text. The answer follows
// the same rules for roots, homes and places as match_sensitive_category, without telling which of
// them matched.
bool SensitivePathMatcher::location_matches(std::string_view key) const {
  for (const Root& r : roots_) {
    if (!under(key, r.key)) continue;
    bool exempted = false;
    for (const auto& e : r.exempt) exempted = exempted || under(key, e);
    if (!exempted) return true;
  }
  for (const auto& h : homes_) {
    if (!under(key, h)) continue;
    // The rest below the home, as the key of a relative path.
    std::string_view rest = key.substr(h.size());
    // The slash is there for a home such as "/home/ann", but not for the home "/", whose own
    // length already covers it.
    if (rest.starts_with('/')) rest.remove_prefix(1);
    // A relative home stands in front of a relative pattern; an empty one adds nothing.
    if (h.empty()) rest = key;
    for (const auto& p : home_patterns_)
      if (under(rest, p)) return true;
  }
  for (const auto& p : places_)
    if (under(key, p)) return true;
  return false;
}

bool SensitivePathMatcher::name_matches(std::string_view name) const {
  for (const auto& n : names_)
    if (name == n) return true;
  for (const auto& p : name_prefixes_) {
    // An empty name fails here and equals no listed name, so a path with a trailing slash is
    // judged by its location alone.
    if (name.size() <= p.prefix.size() || !name.starts_with(p.prefix)) continue;
    bool excepted = false;
    for (const auto& e : p.exceptions) excepted = excepted || name == e;
    if (!excepted) return true;
  }
  return false;
}

bool SensitivePathMatcher::matches(std::string_view path) const {
  // The final name as a path object gives it: none after a trailing separator.
  std::string_view name;
  if (!path.empty() && !path.ends_with('/')) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  }
  if (name_matches(name)) return true;
  // The path is used as it stands when it already has the form of a key, which saves an allocation
  // per scanned file. Neither branch removes "." or "..".
  if (is_component_key(path)) return location_matches(path);
  return location_matches(component_key(path));
}

// Judges the written form and then the real places, so a harmless-looking link "/ws/notes" to
// ~/.ssh/id_rsa is reported as credentials. A view through another process is answered before any
// pattern is tried.
std::optional<SensitivePathMatch> classify_sensitive_path(const PathPolicy& policy, const fs::path& path) {
  fs::path lexical = normalize_path(path);
  JudgedPlaces places = places_of(path, lexical);
  if (places.foreign_view)
    return SensitivePathMatch{places.foreign_view->string(), std::string(kForeignViewLabel), false};
  // The written form's match, unless it only guards writes and a real place matches more.
  auto current = match_sensitive_category(policy, lexical);
  for (const auto& real : places.real) {
    // A match that blocks reads is the strongest answer, so the search ends there.
    if (current && !current->write_only) break;
    auto b = match_sensitive_category(policy, real);
    // A write-only match from a real place fills an empty answer but does not replace an earlier
    // one. If ~/.zshrc leads to a file in ~/.aws, the shell match gives way to the credentials
    // match.
    if (b && (!current || !b->write_only)) current = std::move(b);
  }
  return current;
}

// The first hit is returned at once, since these rows have no weaker kind that a later one could
// outrank. Like match_sensitive_category, it resolves no links.
std::optional<CredentialMatch> match_credential_category(const PathPolicy& policy, const fs::path& path) {
  if (auto root = find_protected_app_root(policy.protected_roots, policy.exempt_roots, path))
    return CredentialMatch{root->string(), std::string(kAppDataLabel)};
  for (const auto& row : protected_categories()) {
    if (!applies(row.platform)) continue;
    for (const auto& pattern : row.patterns) {
      if (auto answer = match_pattern(policy, pattern, path)) return CredentialMatch{*answer, std::string(row.label)};
    }
  }
  return std::nullopt;
}

std::optional<CredentialMatch> classify_credential_path(const PathPolicy& policy, const fs::path& path) {
  fs::path lexical = normalize_path(path);
  // A match on the text alone returns before places_of, so links are followed only when the
  // written form says nothing.
  if (auto m = match_credential_category(policy, lexical)) return m;
  JudgedPlaces places = places_of(path, lexical);
  if (places.foreign_view) return CredentialMatch{places.foreign_view->string(), std::string(kForeignViewLabel)};
  for (const auto& real : places.real)
    if (auto m = match_credential_category(policy, real)) return m;
  return std::nullopt;
}

// Loads a new policy on each call, so it sees the current HOME and the folders registered so far,
// at the cost of resolving every absolute pattern again.
std::optional<SensitivePathMatch> classify_path_against_policy(const fs::path& path) {
  return classify_sensitive_path(load_path_policy(), path);
}

// Lists places only. File name patterns have no fixed place and are left out, which is why
// LinkedFileCheck also searches folders for those names.
std::vector<std::pair<fs::path, SensitivePathMatch>> read_blocked_locations(const PathPolicy& policy) {
  std::vector<std::pair<fs::path, SensitivePathMatch>> out;
  auto add = [&](const fs::path& p, SensitivePathMatch m) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present.
    if (fs::exists(fs::symlink_status(p, ec))) out.emplace_back(p, std::move(m));
  };
  for (const auto& root : policy.protected_roots) add(root, {root.string(), std::string(kAppDataLabel), false});
  for (const auto& row : sensitive_categories()) {
    if (!applies(row.platform) || row.write_only) continue;
    for (const auto& pattern : row.patterns) {
      SensitivePathMatch m{"", std::string(row.label), false};
      if (pattern.kind == PatternKind::HomeRelative) {
        m.matched = "~/" + std::string(pattern.text);
        for (const auto& h : policy.homes) add(h / fs::path(std::string(pattern.text)), m);
      } else if (pattern.kind == PatternKind::Absolute) {
        m.matched = std::string(pattern.text);
        add(fs::path(std::string(pattern.text)), m);
      }
    }
  }
  return out;
}

std::string format_read_blocked(const SensitivePathMatch& match) {
  return "Read blocked: " + match.label + " (" + match.matched + ")";
}

std::optional<std::string> read_block_reason(const fs::path& path) {
  auto m = classify_sensitive_path(load_path_policy(), path);
  if (!m || m->write_only) return std::nullopt;
  return format_read_blocked(*m);
}

std::optional<std::string> check_protected_write_path(const fs::path& path) {
  // The written form first, then where the path really leads: a link inside the workspace
  // that points at /etc or at ~/.ssh is refused as the place it reaches.
  fs::path lexical = normalize_path(path);
  // The normalized text is judged and the original is reported: "/ws/../etc/hosts" is tested as
  // "/etc/hosts", and the message names the path the caller gave.
  if (auto m = protected_write_text(lexical.string(), path)) return m;
  JudgedPlaces places = places_of(path, lexical);
  if (places.foreign_view)
    return "Write blocked: " + std::string(kForeignViewLabel) + " (" + places.foreign_view->string() + ")";
  for (const auto& real : places.real)
    if (auto m = protected_write_text(real.string(), path)) return m;
  return std::nullopt;
}

// A relative path gives none because no base folder is known here; callers join it to one first,
// as resolves_inside does.
std::optional<fs::path> canonicalize_best_effort(const fs::path& path) {
  if (path.is_relative()) return std::nullopt;
  // Where the kernel takes the path: a ".." after a link climbs from the link's target, so
  // "/ws/link/../x" is not taken for "/ws/x". A path into another process's file system has no
  // place of ours; it stays as its /proc link, which lies inside no folder of ours.
  fsys::ReachedLocation reached = fsys::reached_location(path);
  if (reached.foreign_view) return reached.foreign_view;
  if (reached.path) return reached.path;
  return normalize_path(path);
}

// True only for something strictly below dir. With dir /ws and no links, "a/b" is inside, while
// "." resolves to /ws itself and "a/../../etc" to /etc, and both give false.
bool resolves_inside(const fs::path& path, const fs::path& dir) {
  fs::path full = path.is_absolute() ? path : dir / path;
  auto canonical_full = canonicalize_best_effort(full);
  if (!canonical_full) return false;
  fs::path canonical_dir = canonicalize_best_effort(dir).value_or(dir);
  return path_starts_with(*canonical_full, canonical_dir) &&
         normalize_path(*canonical_full) != normalize_path(canonical_dir);
}

// The flag says whether the folder is known for certain. An absolute workdir always is; otherwise
// a base is needed and the working directory must not have moved. With base /ws and workdir "sub"
// the result is /ws/sub, flagged true, or false once cwd_moved is set.
WorkdirResolution resolve_command_workdir(const std::optional<std::string>& workdir,
                                          const std::optional<fs::path>& base, bool cwd_moved) {
  bool known_default = base.has_value() && !cwd_moved;
  if (!workdir) return {base, known_default};
  fs::path w(*workdir);
  if (w.is_absolute()) return {w, true};
  if (base) return {*base / w, known_default};
  return {std::nullopt, known_default};
}

std::optional<fs::path> file_url_to_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view raw = rest.substr(slash);
  // The query and fragment are cut before decoding, so an encoded "%3F" remains a question mark in
  // the file name.
  if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() + 0 && i + 2 <= raw.size() - 1) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
      // "%20" gives 2 * 16 + 0 = 32, a space. An escape with a wrong digit or too few characters
      // is not an error; its "%" is copied as it stands.
      if (hi >= 0 && lo >= 0) {
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    decoded.push_back(raw[i]);
  }
  // An encoded "%00" is refused, because system calls end a path at the first zero byte and would
  // open a different file from the one judged.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(decoded);
}

}  // namespace qm::permission
