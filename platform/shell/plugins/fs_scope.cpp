/*
 * Decides whether a path sent by a page lies within the scope. resolve turns the text into an
 * absolute, normalised path and puts it through admits twice, once as written and once with its
 * links followed. admits compares paths component by component with the expanded patterns. No
 * state is kept between calls, though the answer depends on the links on disk at that moment.
 */
#include "platform/shell/plugins/fs_scope.h"

#include <algorithm>

#include "platform/shell/url_util.h"
#include "platform/text/wildcard.h"

namespace qm::shell::fsplugin {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> parts_of(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    // Dropping the root and the empty part left by a trailing slash makes "/d/a/" and "/d/a"
    // compare equal.
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

bool parts_match(const std::vector<std::string>& path, std::size_t i,
                 const std::vector<std::string>& pat, std::size_t j) {
  if (j == pat.size()) return i == path.size();
  if (pat[j] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k) {
      if (parts_match(path, k, pat, j + 1)) return true;
    }
    return false;
  }
  if (i == path.size()) return false;
  return text::wildcard_match(pat[j], path[i], text::Wildcards::StarOnly) && parts_match(path, i + 1, pat, j + 1);
}

// Expands the leading variable; nothing when the pattern names an unknown variable.
std::optional<std::string> expand(const Scope& scope, const std::string& pattern) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  std::size_t end = pattern.find('/');
  std::string var = pattern.substr(0, end);
  auto it = scope.variables.find(var);
  if (it == scope.variables.end() || it->second.empty()) return std::nullopt;
  return it->second + (end == std::string::npos ? "" : pattern.substr(end));
}

bool matches_any(const Scope& scope, const std::vector<std::string>& patterns,
                 const fs::path& path) {
  const auto parts = parts_of(path);
  for (const auto& p : patterns) {
    auto expanded = expand(scope, p);
    if (!expanded) continue;
    if (parts_match(parts, 0, parts_of(fs::path(*expanded).lexically_normal()), 0)) return true;
    // The folder may itself lie behind a link (a temporary folder, a moved home).
    std::error_code ec;
    // Existing leading folders are resolved, while a tail that does not exist, such as "**", stays
    // as text.
    fs::path real = fs::weakly_canonical(fs::path(*expanded), ec);
    if (!ec && parts_match(parts, 0, parts_of(real), 0)) return true;
  }
  return false;
}

}  // namespace

bool admits(const Scope& scope, const fs::path& path) {
  const bool exact = std::find(scope.exact.begin(), scope.exact.end(), path) != scope.exact.end();
  // A deny match wins even over an exact path.
  return (exact || matches_any(scope, scope.allow, path)) && !matches_any(scope, scope.deny, path);
}

std::optional<std::string> resolve(const Scope& scope, std::string_view given,
                                   std::string_view base_dir, fs::path& out, bool follow_last) {
  const std::string forbidden = "forbidden path: " + std::string(given);
  if (given.find('\0') != std::string_view::npos) return forbidden;
  fs::path p(given);
  if (!base_dir.empty()) {
    std::string var = "$";
    for (char c : base_dir) var += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    auto it = scope.variables.find(var);
    if (it == scope.variables.end()) return "unknown base directory: " + std::string(base_dir);
    // Joining an absolute path with "/" would discard the base folder.
    if (p.is_absolute()) return forbidden;
    p = fs::path(it->second) / p;
  }
  if (!p.is_absolute()) return forbidden;
  // This must precede lexically_normal, which would fold ".." away unseen.
  for (const auto& part : p) {
    if (part == "..") return forbidden;  // no climbing out, even where it would land inside
  }
  p = p.lexically_normal();
  // "/d/a/" keeps an empty last component after normalising; without this it would equal no exact
  // entry "/d/a".
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  if (!admits(scope, p)) return forbidden;
  // Links: the real place must be admitted too (for a new file, its existing folder decides).
  std::error_code ec;
  fs::path real = follow_last || !p.has_parent_path()
                      ? fs::weakly_canonical(p, ec)
                      : fs::weakly_canonical(p.parent_path(), ec) / p.filename();
  if (ec || !admits(scope, real)) return forbidden;
  // The caller gets the path as written, not its real place; on refusal `out` stays untouched.
  out = p;
  return std::nullopt;
}

}  // namespace qm::shell::fsplugin
