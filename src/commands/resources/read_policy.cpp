/*
 * Decides whether a path falls under a sensitive category and whether reading it is still allowed.
 * load_path_policy collects the home and data folders, and match_sensitive_category compares one
 * spelling of a path with those folders and the fixed table of patterns. classify_sensitive_path
 * runs that match twice, on the tidied spelling and on the path with links resolved, and picks the
 * stricter answer. No match is an empty optional.
 */
#include "src/commands/resources/read_policy.h"

#include <cstdlib>
#include <string_view>

#include "src/core/storage.h"

namespace qm::commands {
namespace {

namespace fs = std::filesystem;

// The first two kinds cover a location and everything below it; the last two look only at the
// final component, in whatever folder it lies.
enum class Kind { HomeRelative, Absolute, FileName, FileNamePrefix };

struct Pattern {
  Kind kind;
  // A view, not a copy: the text must outlive the table, which string literals do.
  std::string_view text;
};

struct Category {
  std::string_view label;
  // Becomes read_allowed in the match, so true means that the category does not block a read.
  bool write_only;
  std::vector<Pattern> patterns;
};

std::vector<Pattern> home(std::initializer_list<std::string_view> texts) {
  std::vector<Pattern> out;
  for (auto t : texts) out.push_back({Kind::HomeRelative, t});
  return out;
}

// The rows that apply on Linux, in search order.
const std::vector<Category>& categories() {
  // Built once, on the first call, and shared by reference afterwards. The order matters: among
  // blocking rows the first match gives the label, so .netrc in the home folder is reported as a
  // tool credential and not as a secrets file.
  static const std::vector<Category> rows = {
      {"cloud and tool credentials", false,
       home({".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".gcloud", ".kube", ".docker", ".git-credentials",
             ".netrc", ".npmrc", ".pypirc", ".bunfig.toml", ".config/bun/bunfig.toml", ".vault-token", ".terraform.d",
             ".terraformrc", ".config/containers/auth.json", ".config/op", ".credentials", ".secrets", ".keys", ".pki",
             ".config/gh", ".cargo/credentials.toml", ".cargo/credentials", ".gem/credentials", ".pgpass", ".my.cnf",
             ".config/rclone/rclone.conf"})},
      {"password manager or keychain", false, home({".password-store", ".1password", ".op"})},
      {"password manager or keychain", false, home({".local/share/keyrings"})},
      {"shell configuration", true,
       home({".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".bashrc", ".bash_profile", ".bash_login",
             ".bash_logout", ".profile", ".config/fish"})},
      {"shell or REPL history", false,
       home({".bash_history", ".zsh_history", ".history", ".python_history", ".node_repl_history", ".psql_history",
             ".mysql_history", ".sqlite_history", ".local/share/fish/fish_history"})},
      {"browser data", false,
       home({".config/google-chrome", ".config/chromium", ".mozilla/firefox", ".config/microsoft-edge",
             ".config/BraveSoftware", ".config/vivaldi", ".config/opera"})},
      {"AI tool credentials", false, home({".codex/auth.json", ".claude/.credentials.json", ".config/github-copilot"})},
      {"secrets file", false,
       {{Kind::FileName, ".env"}, {Kind::FileNamePrefix, ".env."}, {Kind::FileName, ".envrc"},
        {Kind::FileName, ".netrc"}, {Kind::FileName, ".git-credentials"}, {Kind::FileName, ".pgpass"},
        {Kind::FileName, "credentials.json"}, {Kind::FileName, "service-account.json"},
        {Kind::FileName, "service_account.json"}, {Kind::FileName, "secrets.yaml"}, {Kind::FileName, "secrets.yml"}}},
      {"sensitive system file", false,
       {{Kind::Absolute, "/etc/shadow"}, {Kind::Absolute, "/etc/gshadow"}, {Kind::Absolute, "/etc/master.passwd"}}},
  };
  return rows;
}

// Whole components: /etc/shadow covers /etc/shadow/x but not /etc/shadowed.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty()) continue;  // a trailing separator
    // A path shorter than the prefix does not match: /etc is not covered by /etc/shadow.
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::optional<std::string> match_pattern(const PathPolicy& policy, const fs::path& path, const Pattern& p) {
  const std::string name = path.filename().string();
  switch (p.kind) {
    case Kind::HomeRelative:
      // Both spellings of the home folder are tried, but the answer has one form: with home
      // /home/u, the path /home/u/.ssh/config gives ~/.ssh.
      for (const auto& h : policy.homes)
        if (starts_with_components(path, h / p.text)) return "~/" + std::string(p.text);
      return std::nullopt;
    case Kind::Absolute:
      if (starts_with_components(path, fs::path(p.text))) return std::string(p.text);
      return std::nullopt;
    case Kind::FileName:
      if (name == p.text) return std::string(p.text);
      return std::nullopt;
    case Kind::FileNamePrefix:
      // Something must follow the prefix, so .env.local matches and is reported by its full name.
      // The four exempt names are compared whole: .env.example passes, .env.example.local does
      // not.
      if (name.size() > p.text.size() && name.starts_with(p.text) && name != ".env.example" &&
          name != ".env.sample" && name != ".env.template" && name != ".env.dist")
        return name;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

PathPolicy load_path_policy() {
  PathPolicy p;
  if (const char* h = std::getenv("HOME"); h && *h) {
    p.homes.emplace_back(h);
    std::error_code ec;
    // Resolved paths start with the real location, so a home that is a link needs both entries: if
    // /home/u leads to /data/u, both are kept. When the folder cannot be resolved, only the given
    // spelling remains.
    auto real = fs::canonical(h, ec);
    if (!ec && real != p.homes.front()) p.homes.push_back(real);
  }
  if (auto root = core::resolve_app_data_dir()) p.protected_roots.push_back(*root);
  if (auto root = core::resolve_app_local_data_dir(); root && p.protected_roots.front() != *root)
    p.protected_roots.push_back(*root);
  return p;
}

std::optional<SensitivePathMatch> match_sensitive_category(const PathPolicy& policy, const fs::path& path) {
  // The data folders come before the table, block reads and are reported by their full path.
  for (const auto& root : policy.protected_roots)
    if (starts_with_components(path, root)) return SensitivePathMatch{root.string(), "Quillmere app data", false};
  std::optional<SensitivePathMatch> found;
  for (const auto& c : categories()) {
    for (const auto& p : c.patterns) {
      auto text = match_pattern(policy, path, p);
      if (!text) continue;
      // A match that allows reading is only remembered, since a later row may still block. For
      // .config/fish/.env in the home folder, the shell configuration row matches first, then the
      // secrets file row replaces it and ends the search.
      if (!found) found = SensitivePathMatch{*text, std::string(c.label), c.write_only};
      else if (found->read_allowed && !c.write_only) found = SensitivePathMatch{*text, std::string(c.label), false};
      if (!found->read_allowed) return found;
    }
  }
  return found;
}

std::optional<SensitivePathMatch> classify_sensitive_path(const PathPolicy& policy, const std::string& path) {
  // Removes dot segments by text alone, so /home/u/x/../.ssh is compared as /home/u/.ssh.
  fs::path normal = fs::path(path).lexically_normal();
  auto lexical = match_sensitive_category(policy, normal);
  std::error_code ec;
  // Links are followed in the part of the path that exists and the rest is appended, so a file
  // that is not there yet can be classified too.
  fs::path real = fs::weakly_canonical(fs::absolute(normal, ec), ec);
  auto resolved = ec ? std::nullopt : match_sensitive_category(policy, real);
  // The resolved match wins only when it blocks and the lexical one does not, as for a link named
  // notes that leads to .ssh. If both block, the lexical one is returned, which describes the path
  // as it was given.
  if (resolved && !resolved->read_allowed && (!lexical || lexical->read_allowed)) return resolved;
  return lexical ? lexical : resolved;
}

// Loads the policy anew on each call, including resolving the home folder. A caller that checks
// many paths can load it once and use classify_sensitive_path.
std::optional<SensitivePathMatch> classify_path_against_policy(const std::string& path) {
  return classify_sensitive_path(load_path_policy(), path);
}

std::string format_read_blocked(const SensitivePathMatch& m) {
  return "Read blocked: " + m.label + " (" + m.path + ")";
}

}  // namespace qm::commands
