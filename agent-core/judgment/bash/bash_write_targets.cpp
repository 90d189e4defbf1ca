/*
 * Works out which paths a bash command would write or delete, and whether they lie within allowed
 * roots. A command is first cut into simple commands with heredoc bodies blanked, then its
 * redirects, operands and option effects give target texts. Those texts are resolved against a
 * base folder, and links on disk are followed before they are compared with a scope of roots. The
 * same path handling decides which screening warnings a sandbox makes moot. The functions keep no
 * state of their own but share the cached analysis of the command text, so asking again about the
 * same text is cheap while its entry lasts.
 */
#include "agent-core/judgment/bash/bash_write_targets.h"

#include "agent-core/judgment/bash/writing_options.h"

#include "agent-core/providers/text_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qm::bash {

using providers::decode_utf8;
using providers::is_unicode_whitespace;
using providers::trim_unicode;

namespace {

// Strict check: truncated sequences, stray continuation bytes, overlong forms, surrogates and
// values above 0x10FFFF all fail. An empty text passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character, so they are refused
    // before decoding.
    if (len == 0 || (len == 2 && b < 0xC2) || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (len > 1) {
      std::size_t n = 0;
      char32_t cp = decode_utf8(s, i, n);
      if (n != len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (len == 3 && cp < 0x800) ||
          (len == 4 && cp < 0x10000))
        return false;
    }
    i += len;
  }
  return true;
}

// Strips quotes from each end without pairing them, so "'a" gives a as well. Quotes inside the
// word stay.
std::string_view strip_quote_chars(std::string_view w) {
  while (!w.empty() && (w.front() == '\'' || w.front() == '"')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '\'' || w.back() == '"')) w.remove_suffix(1);
  return w;
}

std::string_view base_name(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// "2>", ">>", "&>" ... : a leading run of digits and "&", then "<" or ">".
bool is_redirection_word(std::string_view w, bool& operator_only) {
  std::size_t i = 0;
  while (i < w.size() && (std::isdigit(static_cast<unsigned char>(w[i])) || w[i] == '&')) ++i;
  // operator_only is set only when the result is true, so callers must not read it after a false.
  if (i >= w.size() || (w[i] != '<' && w[i] != '>')) return false;
  // Tells where the target is: "2>" is operator only, so the file is the next word, while ">out"
  // and "2>&1" carry their target with them.
  operator_only = std::all_of(w.begin() + static_cast<std::ptrdiff_t>(i), w.end(),
                              [](char c) { return c == '<' || c == '>' || c == '&' || c == '|'; });
  return true;
}

// An empty HOME counts as unset and falls through to the user database; nullopt means neither
// source gave a folder.
std::optional<fs::path> home_directory() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Compares whole components rather than characters, so "/a/bc" is not under "/a/b". Nothing is
// normalized here: callers must remove ".." first, or "/a/../x" would count as being under "/a".
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator adds an empty last component
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Fallback for commands without parse facts: one left-to-right scan that tracks quotes and reads a
// target after each unquoted ">". For "run 2>>log" the digit and the second ">" belong to the
// operator, and the result is "log".
std::vector<std::string> redirect_targets_from_text(std::string_view t) {
  std::vector<std::string> out;
  bool sq = false, dq = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\'' && !dq) {
      sq = !sq;
      continue;
    }
    if (c == '"' && !sq) {
      dq = !dq;
      continue;
    }
    if (sq || dq) continue;
    std::size_t gt;
    if (c == '>') gt = i;
    else if ((std::isdigit(static_cast<unsigned char>(c)) || c == '&') && i + 1 < t.size() && t[i + 1] == '>') gt = i + 1;
    else continue;
    // Steps over the second character of ">>", ">|" or ">&". Only ">&" can name a descriptor
    // instead of a file, hence the separate flag.
    std::size_t k = gt + 1;
    bool dup = false;
    if (k < t.size() && (t[k] == '>' || t[k] == '|' || t[k] == '&')) {
      dup = t[k] == '&';
      ++k;
    }
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
    std::string_view target;
    if (k < t.size() && (t[k] == '\'' || t[k] == '"')) {
      std::size_t close = t.find(t[k], k + 1);
      target = t.substr(k + 1, close == std::string_view::npos ? std::string_view::npos : close - k - 1);
    } else {
      std::size_t e = t.find_first_of(" \t\n;&>|", k);
      target = t.substr(k, e == std::string_view::npos ? std::string_view::npos : e - k);
    }
    bool keep = !target.empty() && target.front() != '&' && !target.starts_with("/dev/");
    // ">&1" and ">&-" copy or close a descriptor, so they name no file, but ">&log" does write
    // one. A plain "> 1" writes a file called 1 and is kept.
    if (keep && dup &&
        (target == "-" || std::all_of(target.begin(), target.end(),
                                      [](char d) { return std::isdigit(static_cast<unsigned char>(d)); })))
      keep = false;
    if (keep) out.emplace_back(target);
    // Going on at the target itself lets its opening quote switch the quote state, so a ">" inside
    // a quoted name is not taken for another redirect. k is past the operator, so the scan still
    // moves forward.
    i = k - 1;  // the scan goes on from the start of the target
  }
  return out;
}

}  // namespace

// Works on text alone, without touching the disk or following links. A ".." with nothing left to
// remove is dropped, and so is a trailing separator: "/a/../../b/" gives "/b".
fs::path lexically_normalized(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& p : parts) out /= p;
  return out;
}

// Overwrites heredoc bodies with spaces, so their text is not read as commands. Length and
// newlines stay the same, which keeps byte offsets and line breaks valid. Without parse facts or
// bodies the command comes back unchanged.
std::string blank_heredoc_bodies(std::string_view command) {
  CommandSummary summary = analyze_command_cached(command);
  if (!summary.redirects || summary.heredoc_bodies.empty()) return std::string(command);
  std::string out(command);
  for (const auto& r : summary.heredoc_bodies) {
    std::size_t end = std::min(r.end, out.size());
    for (std::size_t i = r.start; i < end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  // A range that cut through a multi-byte character would leave broken UTF-8; the original text is
  // returned then.
  if (!valid_utf8(out)) return std::string(command);
  return out;
}

// Unlike split_command_segments, this also splits at newlines and at a single "&". Quote
// characters stay in the chunks. Empty chunks can come out between separators, as in "a;;b", so
// callers have to skip them.
std::vector<std::string> split_simple_commands(std::string_view text) {
  std::string blanked = blank_heredoc_bodies(text);
  std::string_view t = blanked;
  std::vector<std::string> out;
  std::string chunk;
  bool sq = false, dq = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '\'' && !dq) sq = !sq;
    else if (c == '"' && !sq) dq = !dq;
    if (sq || dq || c == '\'' || c == '"') {
      chunk += c;
      continue;
    }
    // The neighbours decide whether "&" separates: in "2>&1" it follows ">" and in "&>f" it
    // precedes it, so both stay in the chunk, while "a & b" is split.
    char next = i + 1 < t.size() ? t[i + 1] : '\0';
    char prev = i > 0 ? t[i - 1] : '\0';
    std::size_t width = 0;
    if (c == '\n' || c == ';') width = 1;
    else if (c == '&' && next == '&') width = 2;
    else if (c == '&' && prev != '<' && prev != '>' && next != '>') width = 1;
    else if (c == '|') width = next == '|' ? 2 : 1;
    if (width == 0) {
      chunk += c;
      continue;
    }
    out.push_back(std::move(chunk));
    chunk.clear();
    // The loop adds the last step itself, so a two-character separator such as "&&" needs just one
    // more here.
    i += width - 1;
  }
  if (!trim_unicode(chunk).empty()) out.push_back(std::move(chunk));
  return out;
}

// Gathers targets from three sources: redirects, the operands of a few known commands, and writing
// options. The texts are unresolved and may repeat; callers resolve them and remove duplicates.
std::vector<std::string> write_targets(std::string_view command) {
  CommandSummary summary = analyze_command_cached(command);
  std::vector<std::string> out;
  if (summary.redirects) {
    for (const auto& r : *summary.redirects) {
      // A target that is not literal has no name known before the run, so it is left out, as are
      // device paths.
      const auto* lit = std::get_if<LiteralTarget>(&r.target);
      if (writes_file(r.kind) && lit && !lit->text.starts_with("/dev/")) out.push_back(lit->text);
    }
  } else {
    out = redirect_targets_from_text(command);
  }
  for (const std::string& chunk : split_simple_commands(command)) {
    // Wrappers go first and base_name cuts the folder, so "nohup /bin/cp a b" is handled as cp.
    std::vector<std::string_view> words = providers::split_unicode_whitespace(strip_command_wrappers(trim_unicode(chunk)));
    if (words.empty()) continue;
    std::string_view name = base_name(words[0]);
    std::vector<std::string_view> args;
    for (std::size_t i = 1; i < words.size(); ++i) {
      bool operator_only = false;
      if (is_redirection_word(words[i], operator_only)) {
        // With a bare operator the next word is its file, so both are skipped; otherwise "cp a b >
        // log" would take "log" for the copy's destination.
        if (operator_only) ++i;
        continue;
      }
      args.push_back(strip_quote_chars(words[i]));
    }
    if (name == "cp" || name == "mv") {
      // With "-t DIR" or "--target-directory=DIR" the destination is named by the option and the
      // operands are all sources. The last such option wins. 19 is the length of the long option
      // including "=".
      std::optional<std::string_view> target_dir;
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-t") target_dir = i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
        else if (args[i].starts_with("--target-directory=")) target_dir = args[i].substr(19);
      }
      if (target_dir) {
        out.emplace_back(*target_dir);
        continue;
      }
      std::vector<std::string_view> operands;
      for (auto a : args)
        if (a.empty() || a.front() != '-') operands.push_back(a);
      // The last operand is the destination: "cp -r a b dir" gives "dir". A lone operand has no
      // destination, so nothing is added.
      if (operands.size() >= 2) out.emplace_back(operands.back());
    } else if (name == "touch" || name == "tee") {
      // Every operand is a file to be written here, so all are taken. The empty test guards
      // front(), since stripping a word like '""' leaves nothing.
      for (auto a : args)
        if (a.empty() || a.front() != '-') out.emplace_back(a);
    }
  }
  // Files named by writing options of commands that otherwise only read ("git log --output=f",
  // "sort -o f", "find -fprint f").
  for (const auto& effect : command_option_effects(command))
    if (effect.kind == OptionEffectKind::WritesFile && !effect.target.empty()) out.push_back(effect.target);
  return out;
}

std::vector<std::string> deletion_targets(std::string_view command) {
  std::vector<std::string> out;
  for (const std::string& chunk : split_simple_commands(command)) {
    std::vector<std::string_view> words = providers::split_unicode_whitespace(strip_command_wrappers(trim_unicode(chunk)));
    if (words.empty()) continue;
    std::string_view name = base_name(words[0]);
    if (name != "rm" && name != "srm" && name != "shred" && name != "unlink") continue;
    bool options_done = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string_view w = words[i];
      // After "--" a leading dash no longer marks an option, so "rm -- -f" yields "-f" as a path.
      if (!options_done && w == "--") {
        options_done = true;
        continue;
      }
      if (!options_done && w.starts_with('-')) continue;
      out.emplace_back(strip_quote_chars(w));
    }
  }
  // Paths deleted through options: "find DIR -delete", "find DIR -exec rm {} ;".
  for (const auto& effect : command_option_effects(command))
    if (effect.kind == OptionEffectKind::Deletes && !effect.target.empty()) out.push_back(effect.target);
  return out;
}

// Turns a target text into a path without looking at the target on disk. Only the user's own "~"
// is expanded; "~name" stays literal. Without a base a relative target stays relative.
fs::path resolve_target_path(std::string_view target, const std::optional<fs::path>& base) {
  std::string_view t = strip_quote_chars(trim_unicode(target));
  if (t == "~" || t.starts_with("~/")) {
    // substr(2) drops the slash as well, because joining an absolute "/x" would replace the home
    // folder instead of extending it.
    if (auto home = home_directory()) return t == "~" ? *home : *home / fs::path(t.substr(2));
  }
  fs::path p{std::string(t)};
  if (p.is_absolute() || !base) return p;
  return *base / p;
}

// Follows links even when the end of the path does not exist yet, as with a file about to be
// created. If "/a" links to "/x" and "/a/b" is absent, "/a/b/new" becomes "/x/b/new".
fs::path canonicalize_existing_prefix(const fs::path& path) {
  std::error_code ec;
  fs::path whole = fs::canonical(path, ec);
  if (!ec) return whole;
  std::vector<fs::path> parts(path.begin(), path.end());
  // Tries ever shorter prefixes, from all but the last component down to the first one, so the
  // longest prefix that resolves is used.
  for (std::size_t keep = parts.size(); keep-- > 1;) {
    fs::path prefix;
    for (std::size_t i = 0; i < keep; ++i) prefix /= parts[i];
    fs::path canon = fs::canonical(prefix, ec);
    if (ec) continue;
    for (std::size_t i = keep; i < parts.size(); ++i) canon /= parts[i];
    return lexically_normalized(canon);
  }
  return lexically_normalized(path);
}

// Follows links in the parent but treats the final name apart, since writing goes through a link
// while deleting removes the link itself. Returns nullopt only if the final link is to be followed
// and cannot be, as when it dangles.
std::optional<fs::path> normalize_target_path(const fs::path& path, bool resolve_final_link) {
  fs::path name = path.filename();
  fs::path result;
  // A path ending in a separator, "." or ".." has no final name to hold apart, so the whole of it
  // is resolved.
  if (name.empty() || name == "." || name == "..") {
    result = canonicalize_existing_prefix(path);
  } else {
    fs::path parent = path.parent_path();
    result = parent.empty() ? name : canonicalize_existing_prefix(parent) / name;
  }
  if (resolve_final_link) {
    std::error_code ec;
    // symlink_status looks at the link itself; a plain status call would follow it and never
    // report a link.
    if (fs::is_symlink(fs::symlink_status(result, ec))) {
      fs::path target = fs::canonical(result, ec);
      if (ec) return std::nullopt;
      return target;
    }
  }
  return result;
}

// Tells whether the command might change the folder or shell state, so that relative targets can
// no longer be tied to the starting folder. It leans towards true: an incomplete analysis, a
// dynamic command name or a listed word in any position is enough, so "echo cd" counts.
bool changes_shell_state(std::string_view command) {
  CommandSummary summary = analyze_command_cached(command);
  if (!summary.fully_analyzed || summary.dynamic_command_name) return true;
  std::string text = blank_heredoc_bodies(command);
  // Quotes and "$" split words too, so a quoted "cd" is still found, while "cdrom" stays one token
  // and does not match.
  constexpr std::string_view kSplit = "\"$&'();<=>`{|}";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_utf8(text, i, len);
    if (is_unicode_whitespace(cp) || (cp < 0x80 && kSplit.find(static_cast<char>(cp)) != std::string_view::npos)) {
      i += len;
      continue;
    }
    std::size_t start = i;
    while (i < text.size()) {
      cp = decode_utf8(text, i, len);
      if (is_unicode_whitespace(cp) || (cp < 0x80 && kSplit.find(static_cast<char>(cp)) != std::string_view::npos))
        break;
      i += len;
    }
    std::string_view token = std::string_view(text).substr(start, i - start);
    for (std::string_view w : {"cd", "pushd", "popd", "source", "eval", "exec", "trap", "fc"})
      if (token == w) return true;
  }
  // Looks for the "." command, which the token list lacks. It needs a blank or the end after the
  // dot and a command start before it: "a; . env" matches, "./run" and "ls ." do not.
  for (std::size_t d = 0; d < text.size(); ++d) {
    if (text[d] != '.') continue;
    char after = d + 1 < text.size() ? text[d + 1] : '\0';
    if (!(after == '\0' || after == ' ' || after == '\t' || after == '\n' || after == '\f' || after == '\r')) continue;
    std::size_t b = d;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    if (b == 0) return true;
    char before = text[b - 1];
    if (before == '\n' || before == '&' || before == '(' || before == ';' || before == '`' || before == '{' ||
        before == '|')
      return true;
  }
  return false;
}

// Returns the warning text that still applies, or nullopt if none does. A blocked outcome also
// gives nullopt, so callers must check for a block separately.
std::optional<std::string> filter_warnings_for_sandbox(std::string_view command, const CommandSummary& summary,
                                                       const SandboxWriteContext& context,
                                                       const ProtectedWriteCheck& protected_write) {
  if (!summary.outcome.is_warn()) return std::nullopt;
  if (!summary.redirects || !context.sandbox_applies || !summary.fully_analyzed) return summary.outcome.message;
  std::optional<fs::path> base;
  // The base stays unset once the folder may change during the command, and relative targets are
  // then refused below.
  if (context.working_directory_known && context.working_directory && !changes_shell_state(command))
    base = context.working_directory;

  bool redirects_ok = false, newline_ok = false;
  if (!context.writable_roots.empty() && !summary.stray_redirect_char) {
    // One redirect that fails here keeps all redirection and newline warnings. Apart from the two
    // kinds accepted at once, a redirect must write to a literal target.
    auto acceptable = [&](const Redirect& r) {
      if (r.kind == RedirectKind::FdDup || r.kind == RedirectKind::CatHeredocToFile) return true;
      if (!writes_file(r.kind)) return false;
      const auto* lit = std::get_if<LiteralTarget>(&r.target);
      if (!lit) return false;
      const std::string& t = lit->text;
      if (t.starts_with("/dev/")) {
        if (t == "/dev/null" || t == "/dev/zero" || t == "/dev/tty") return true;
        // "/dev/fd/" is 8 characters, so "/dev/fd/3" leaves "3". The clamp matters because substr
        // throws when the start lies past the end, as with "/dev/sd".
        std::string_view fd = std::string_view(t).substr(std::min<std::size_t>(8, t.size()));
        return t.starts_with("/dev/fd/") && !fd.empty() &&
               std::all_of(fd.begin(), fd.end(), [](char c) { return c >= '0' && c <= '9'; });
      }
      if (is_relative_path_text(t) && !base) return false;
      fs::path resolved = resolve_target_path(t, base);
      // Checked both as named and after links are resolved, so a link with a harmless name cannot
      // lead to a protected path. A final link that cannot be followed is refused.
      if (protected_write(resolved)) return false;
      auto normalized = normalize_target_path(resolved, true);
      return normalized && !protected_write(*normalized);
    };
    // An empty redirect list passes as well. Newline warnings also need the absence of a
    // separating newline.
    if (std::all_of(summary.redirects->begin(), summary.redirects->end(), acceptable)) {
      redirects_ok = true;
      newline_ok = !summary.separating_newline;
    }
  }
  std::vector<const std::string*> kept;
  for (const auto& w : summary.warnings) {
    if (w.warning_class == WarningClass::Redirection && redirects_ok) continue;
    if (w.warning_class == WarningClass::Newline && newline_ok) continue;
    kept.push_back(&w.message);
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return *kept[0];
  // Three kept warnings show the first one followed by "(+2 more warning(s))".
  return fmt::format("{}; (+{} more warning(s))", *kept[0], kept.size() - 1);
}

// Stores each root as given and, if it exists, with links resolved, so that a path can be matched
// both before and after its own links are followed.
PathScope new_path_scope(const fs::path& base, const std::vector<fs::path>& extra_roots) {
  PathScope scope;
  auto add = [&](const fs::path& root) {
    scope.roots.push_back(root);
    std::error_code ec;
    fs::path canon = fs::canonical(root, ec);
    if (!ec) scope.roots.push_back(canon);
  };
  add(base);
  for (const auto& r : extra_roots) add(r);
  return scope;
}

bool scope_contains(const PathScope& scope, const fs::path& path) {
  return std::any_of(scope.roots.begin(), scope.roots.end(),
                     [&](const fs::path& root) { return starts_with_components(path, root); });
}

// Both forms must be inside. The first test refuses a path that is outside by its name; the second
// catches "/root/link/x" where the link leads out of the root.
bool is_inside_path_scope(const PathScope& scope, const fs::path& path, bool resolve_final_link) {
  if (!scope_contains(scope, lexically_normalized(path))) return false;
  auto normalized = normalize_target_path(path, resolve_final_link);
  return normalized && scope_contains(scope, *normalized);
}

// working_directory and extra_roots set the allowed scope, while base only says where relative
// targets start. Without a working_directory the result is empty because nothing was checked.
std::vector<fs::path> writes_outside_roots(std::string_view command, const std::optional<fs::path>& working_directory,
                                           const std::optional<fs::path>& base,
                                           const std::vector<fs::path>& extra_roots) {
  std::vector<fs::path> out;
  if (!working_directory) return out;
  std::optional<fs::path> b = base ? base : working_directory;
  PathScope scope = new_path_scope(*working_directory, extra_roots);
  for (const std::string& target : write_targets(command)) {
    // The shell may expand these characters, so the final name is unknown here and the target is
    // not reported.
    if (target.find_first_of("$*?`") != std::string::npos) continue;
    fs::path resolved = resolve_target_path(target, b);
    // Normalizing first means "/dev/../etc/x" is judged as "/etc/x" and not passed over as a
    // device.
    if (starts_with_components(lexically_normalized(resolved), "/dev")) continue;
    if (is_inside_path_scope(scope, resolved, true)) continue;
    fs::path shown = normalize_target_path(resolved, true).value_or(lexically_normalized(resolved));
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(shown);
  }
  return out;
}

std::vector<fs::path> deletions_outside_roots(std::string_view command, const std::optional<fs::path>& working_directory,
                                              const std::optional<fs::path>& base,
                                              const std::vector<fs::path>& extra_roots) {
  std::vector<fs::path> out;
  if (!working_directory) return out;
  std::optional<fs::path> b = base ? base : working_directory;
  PathScope scope = new_path_scope(*working_directory, extra_roots);
  for (std::string target : deletion_targets(command)) {
    std::size_t special = target.find_first_of("$*?[`{");
    if (special != std::string::npos) {
      std::size_t slash = target.rfind('/', special);
      target = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    }
    fs::path resolved = resolve_target_path(target, b);
    std::error_code ec;
    // Nothing at the path means nothing to delete. symlink_status still counts a dangling link as
    // present, since rm can remove it.
    if (!fs::exists(fs::symlink_status(resolved, ec))) continue;
    // The final link is not followed: removing a link inside the scope leaves what it points to
    // untouched.
    if (is_inside_path_scope(scope, resolved, false)) continue;
    if (std::find(out.begin(), out.end(), resolved) == out.end()) out.push_back(resolved);
  }
  return out;
}

std::optional<fs::path> first_deletion_outside_roots(std::string_view command,
                                                     const std::optional<fs::path>& working_directory,
                                                     const std::optional<fs::path>& base,
                                                     const std::vector<fs::path>& extra_roots) {
  // The first entry follows the order of deletion_targets: operands of deleting commands come
  // before paths deleted through options.
  auto all = deletions_outside_roots(command, working_directory, base, extra_roots);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace qm::bash
