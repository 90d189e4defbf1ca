/*
 * Judges a command's output line by line, matching lower-cased text against small phrase tables,
 * and words the resulting notes. classify_sandbox_failure picks one failure class by trying its
 * tests in a fixed order. find_host_refused_path goes further: it extracts the path from each
 * denial line and tries it from this process, to tell a refusal by the system from one by the
 * sandbox. sandbox_start_failure works on the start error instead of command output. The phrase
 * tables are built on first use and then shared as constants.
 */
#include "agent-core/tools/bash/sandbox/failure.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "agent-core/judgment/bash/bash_write_targets.h"
#include "agent-core/tools/bash/sandbox/policy.h"
#include "platform/text/ascii.h"
#include "platform/text/lines.h"

namespace qm::sandbox {

namespace {

constexpr std::size_t kMaxLineChars = 240;

// The first `n` characters (code points), never cutting one in half.
std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so only other bytes are counted,
    // and the cut falls where the next character begins. With n = 1, "éa" is cut at byte 2, after
    // both bytes of "é".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

// Trimming first keeps indentation from using up the character limit.
std::string clip_line(std::string_view line) { return cut_chars(text::trim_ascii(line), kMaxLineChars); }

// The caller must pass lower-cased text, and the patterns must be lower case themselves, or they
// never match.
bool matches(std::string_view lowered, const PatternList& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return lowered.find(p) != std::string_view::npos; });
}

// Words split at any white space, the Unicode separators that shells and tools print
// included (no-break space, the general-punctuation spaces, ideographic space).
std::vector<std::string> split_words(std::string_view line) {
  static const std::string_view kUnicodeSpaces[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                                                    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                                    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                                    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t skip = text::is_ascii_space(line[i]) ? 1 : 0;
    // At most one separator is taken per round, and an ASCII space already found wins. Each
    // sequence starts with a UTF-8 lead byte, so none can match in the middle of another
    // character.
    for (auto sp : kUnicodeSpaces)
      if (!skip && line.substr(i).starts_with(sp)) skip = sp.size();
    if (skip) {
      // A moved-from string has an unspecified value, so `cur` is cleared explicitly. Runs of
      // separators produce no empty words.
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      i += skip;
    } else {
      cur += line[i++];
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string strip_word(std::string_view w) {
  static const std::string_view kStrip[] = {"\"", "'", ",", ":", "`", "\xE2\x80\x98", "\xE2\x80\x99"};
  // Marks can be nested, so passes repeat until one removes nothing: '/etc/hosts': loses the
  // opening quote and the colon in the first pass and the closing quote in the second.
  bool changed = true;
  while (changed && !w.empty()) {
    changed = false;
    for (auto s : kStrip) {
      if (w.starts_with(s)) {
        w.remove_prefix(s.size());
        changed = true;
      }
      if (w.ends_with(s)) {
        w.remove_suffix(s.size());
        changed = true;
      }
    }
  }
  return std::string(w);
}

// Expands only "~" and "~/..."; a form such as "~name/x" is kept as literal text. Gives none when
// expansion is needed but no home folder is known.
std::optional<fs::path> expand_home(std::string_view text) {
  if (text == "~") return home_directory();
  if (text.starts_with("~/")) {
    auto home = home_directory();
    if (!home) return std::nullopt;
    // Extra slashes must go, because joining a path with an absolute one discards the left side:
    // "~//etc" would otherwise become "/etc" instead of a folder under home.
    std::string_view rest = text.substr(2);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return *home / fs::path(rest);
  }
  return fs::path(text);
}

// Home and Absolute patterns are compared with the path from its start, Name and Prefix patterns
// with its last component only. Without a known home folder, Home patterns match nothing.
bool in_category(const fs::path& p, const SensitivePattern& pat, const std::optional<fs::path>& home) {
  const std::string name = p.filename().string();
  switch (pat.kind) {
    case PatternKind::Home:
      return home && path_starts_with(p, *home / fs::path(pat.text));
    case PatternKind::Absolute:
      return path_starts_with(p, fs::path(pat.text));
    case PatternKind::Name:
      return name == pat.text;
    case PatternKind::Prefix:
      // The name must be longer than the prefix, so the bare prefix does not match, and names on
      // the allowed list are exempt.
      return name.size() > pat.text.size() && name.starts_with(pat.text) &&
             std::find(pat.allowed.begin(), pat.allowed.end(), name) == pat.allowed.end();
  }
  return false;
}

bool matches_table(const fs::path& p) {
  for (const auto& root : current_policy_roots().protected_roots)
    if (path_starts_with(p, root)) return true;
  auto home = home_directory();
  for (const auto& row : sensitive_categories()) {
    if (!applies_on_this_host(row.platform)) continue;
    for (const auto& pat : row.patterns)
      if (in_category(p, pat, home)) return true;
  }
  return false;
}

// Whether the operating system refuses the path to this process itself (EPERM).
bool host_refuses(const fs::path& path) {
  struct stat st {};
  // Only EPERM counts as a refusal by the system. EACCES from ordinary permission bits, or ENOENT
  // for a missing file, gives false.
  if (::stat(path.c_str(), &st) != 0) return errno == EPERM;
  // stat() can succeed on something whose content is still refused, so folders and regular files
  // are also opened. Other kinds are not, since opening a FIFO for reading, for instance, can
  // block until a writer appears.
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno == EPERM;
    ::closedir(d);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == EPERM;
    ::close(fd);
    return false;
  }
  return false;
}

}  // namespace

// These phrases are placed after "the OS sandbox blocked" and followed by further punctuation, so
// they must read as nouns and carry no full stop.
std::string_view failure_class_text(SandboxFailureClass c) {
  switch (c) {
    case SandboxFailureClass::Filesystem: return "a filesystem operation (a write outside the workspace, or a protected path)";
    case SandboxFailureClass::Network: return "network access";
    case SandboxFailureClass::Credentials: return "access to stored credentials (keychain or credential helper)";
  }
  return "";
}

const PatternList& network_failure_patterns() {
  static const PatternList l = {"could not resolve host", "could not resolve", "nodename nor servname provided",
                                "temporary failure in name resolution", "name or service not known",
                                "network is unreachable", "failed to connect to", "couldn't connect to server",
                                "getaddrinfo enotfound", "eai_again", "no route to host"};
  return l;
}
// Also selects the lines find_host_refused_path examines. There, a line that matches an entry but
// lacks "operation not permitted" ends the search with no path.
const PatternList& sandbox_denial_patterns() {
  static const PatternList l = {"operation not permitted", "read-only file system", "sandbox-exec", "deny(1)"};
  return l;
}
const PatternList& credential_prompt_patterns() {
  static const PatternList l = {"could not read username for", "could not read password for"};
  return l;
}

// Lower-casing serves the comparison only; the returned line keeps its own case, trimmed and
// shortened.
std::optional<std::string> first_matching_line(std::string_view text, const PatternList& patterns) {
  for (auto line : qm::text::split_lines(text))
    if (matches(text::ascii_lower(line), patterns)) return clip_line(line);
  return std::nullopt;
}

bool default_sensitive_path_test(const fs::path& path) {
  auto expanded = expand_home(path.native());
  if (!expanded) return false;
  // The path is tested as written and then with symbolic links resolved, so a link elsewhere that
  // leads into a protected folder is recognised too. If it cannot be resolved, for example because
  // it does not exist, the first answer stands.
  fs::path lexical = bash::lexically_normalized(*expanded);
  if (matches_table(lexical)) return true;
  std::error_code ec;
  fs::path real = fs::canonical(lexical, ec);
  return !ec && matches_table(real);
}

std::optional<SandboxFailure> classify_sandbox_failure(std::string_view output, bool network_allowed,
                                                       const SensitivePathTest& sensitive) {
  // The order decides when several signs appear. "Could not resolve host" together with "Operation
  // not permitted" gives Network if the network was closed; if it was open, the network phrases
  // are ignored as ordinary failures and the result is Filesystem.
  if (!network_allowed)
    if (auto line = first_matching_line(output, network_failure_patterns()))
      return SandboxFailure{SandboxFailureClass::Network, *line};
  if (auto line = first_matching_line(output, sandbox_denial_patterns()))
    return SandboxFailure{SandboxFailureClass::Filesystem, *line};
  // "Permission denied" is also the everyday Unix error, so it counts only when the same line
  // names a sensitive path. An empty `sensitive` function switches this step off.
  if (sensitive) {
    for (auto line : qm::text::split_lines(output)) {
      if (text::ascii_lower(line).find("permission denied") == std::string::npos) continue;
      for (const auto& raw : split_words(line)) {
        std::string word = strip_word(raw);
        // Only words that look like paths are tested: ".env" and "src/a" are, "cat" and "denied"
        // are not.
        if (word.empty() || (word.find('/') == std::string::npos && !word.starts_with('.'))) continue;
        if (sensitive(fs::path(word))) return SandboxFailure{SandboxFailureClass::Filesystem, clip_line(line)};
      }
    }
  }
  if (auto line = first_matching_line(output, credential_prompt_patterns()))
    return SandboxFailure{SandboxFailureClass::Credentials, *line};
  return std::nullopt;
}

// Gives a path only if every denial line in the output names one that this process is refused as
// well; a single line that does not fit means the sandbox may be the cause, and the result is
// none. Lines that report no denial are skipped.
std::optional<fs::path> find_host_refused_path(std::string_view output, const fs::path& base) {
  std::optional<fs::path> first;
  for (auto line : qm::text::split_lines(output)) {
    std::string low = text::ascii_lower(line);
    if (!matches(low, sandbox_denial_patterns()) && low.find("permission denied") == std::string::npos) continue;
    std::size_t pos = low.find("operation not permitted");
    if (pos == std::string::npos) return std::nullopt;
    // The offset found in the lowered copy is applied to the original line, which relies on
    // lower-casing leaving byte positions unchanged.
    std::string_view head = line.substr(0, pos);
    while (!head.empty() && text::is_ascii_space(head.back())) head.remove_suffix(1);
    // Expects the usual "program: path: reason" form. "ls: /data/a: Operation not permitted" is
    // reduced to "ls: /data/a:", loses its final colon, and the text after the last ": " leaves
    // "/data/a".
    if (head.empty() || !head.ends_with(':')) return std::nullopt;
    head.remove_suffix(1);
    if (auto sep = head.rfind(": "); sep != std::string_view::npos) head = head.substr(sep + 2);
    head = text::trim_ascii(head);
    // Quoted names: keep what stands between the first opening and the last closing quote.
    std::size_t open = std::string_view::npos, open_len = 0;
    // Takes the earliest opening mark of the three kinds; the loop below takes the latest closing
    // one. "cannot open directory '/data/a b'" thus yields "/data/a b", space included.
    for (std::string_view q : {"'", "`", "\xE2\x80\x98"}) {
      auto p = head.find(q);
      if (p != std::string_view::npos && p < open) {
        open = p;
        open_len = q.size();
      }
    }
    std::size_t close = std::string_view::npos;
    for (std::string_view q : {"'", "\xE2\x80\x99"}) {
      auto p = head.rfind(q);
      if (p != std::string_view::npos && (close == std::string_view::npos || p > close)) close = p;
    }
    // A lone straight quote is found as both opening and closing mark at one position, so `close >
    // open` fails and the text stays whole.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
      head = head.substr(open + open_len, close - open - open_len);
    if (head.empty()) return std::nullopt;
    auto path = expand_home(head);
    if (!path) return std::nullopt;
    // A relative name is resolved against `base`, since this process's own working directory may
    // be a different one.
    if (path->is_relative()) path = base / *path;
    if (!host_refuses(*path)) return std::nullopt;
    // The first path is kept for the result, but the loop goes on because a later line can still
    // rule it out.
    if (!first) first = *path;
  }
  return first;
}

bool grant_is_empty(const SandboxGrant& grant) {
  return grant.write_paths.empty() && !grant.network && !grant.unsandboxed;
}

// Running unsandboxed outranks the other permissions, which are then not listed. Network plus two
// writable paths reads "network access and write access to" followed by both paths, separated by a
// comma; an empty grant gives an empty string.
std::string describe_sandbox_needs(const SandboxGrant& grant) {
  if (grant.unsandboxed) return "outside the sandbox";
  std::vector<std::string> parts;
  if (grant.network) parts.emplace_back("network access");
  if (!grant.write_paths.empty()) {
    std::string paths;
    for (const auto& p : grant.write_paths) paths += (paths.empty() ? "" : ", ") + display_path(p);
    parts.push_back("write access to " + paths);
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " and ") + p;
  return out;
}

std::string sandbox_blocked_note(SandboxFailureClass c, bool declined) {
  std::string out = "[sandbox: the OS sandbox blocked " + std::string(failure_class_text(c));
  // Without a refusal by the user the note ends here, as in "[sandbox: the OS sandbox blocked
  // network access.]"; the instruction not to retry is added only after one.
  if (!declined) return out + ".]";
  return out +
         ", and the user declined to run it outside the sandbox. Do not retry the same command; ask the user how to "
         "proceed.]";
}

std::string auto_review_blocked_note(SandboxFailureClass c) {
  return "[sandbox: the OS sandbox blocked " + std::string(failure_class_text(c)) +
         ". Auto mode reported this to the user, who can run the command outside the sandbox once. Do not work "
         "around the sandbox; use a different approach or ask the user.]";
}

// The wording asserts that this process was refused too, so it suits a path confirmed by
// find_host_refused_path, not just any path from an error line.
std::string host_refusal_note(const fs::path& path) {
  return "[not the sandbox: the operating system refused access to " + display_path(path) +
         " for this app as well (on macOS, privacy settings such as Files and Folders or Full Disk Access). Running "
         "outside the sandbox would fail the same way; tell the user, who can grant access in System Settings > "
         "Privacy & Security.]";
}

std::string auto_mode_escalation_note(const SandboxGrant& grant) {
  return "[auto mode: this command ran with " + describe_sandbox_needs(grant) +
         " for this one execution. The shell was restarted for it and again after, so earlier cd/export state is "
         "gone.]";
}

std::optional<std::string> sandbox_start_failure(std::string_view start_error) {
  std::string low = text::ascii_lower(start_error);
  auto at = low.find("bwrap:");
  if (at == std::string::npos) {
    // The wrapper program itself could not be started (missing or not executable).
    if (low.starts_with("failed to spawn"))
      return "Sandbox could not start: the bubblewrap program could not be started (" + std::string(start_error) +
             "). The command was not run.";
    return std::nullopt;
  }
  std::string_view detail = start_error.substr(at);
  // The error may carry bubblewrap's message in parentheses, and cutting at "bwrap:" leaves the
  // closing one behind. "start failed (bwrap: setting up uid map: Permission denied)" becomes
  // "bwrap: setting up uid map: Permission denied", which the text below can enclose in its own
  // pair.
  if (start_error.ends_with(')') && detail.ends_with(')')) detail.remove_suffix(1);
  detail = text::trim_ascii(detail);
  std::string d = text::ascii_lower(detail);
  static const std::string_view kNamespaceSigns[] = {"namespace", "uid map", "gid map", "unshare",
                                                     "setting up", "no permissions", "operation not permitted",
                                                     "permission denied", "clone"};
  bool namespaces = std::any_of(std::begin(kNamespaceSigns), std::end(kNamespaceSigns),
                                [&](std::string_view s) { return d.find(s) != std::string::npos; });
  // One sign anywhere in the message is enough, as "uid map" is in the example above. A message
  // without any, such as one about an unknown option, is passed on in its own words below.
  if (namespaces)
    return "Sandbox could not start: bubblewrap cannot create its namespaces on this system (" + std::string(detail) +
           "). The command was not run.";
  return "Sandbox could not start: " + std::string(detail) + ". The command was not run.";
}

}  // namespace qm::sandbox
