/*
 * Judges a shell command as blocked, warned about or passed, from its text alone. analyze_command
 * first runs the blocked check on the whole text, on the text without wrappers such as timeout or
 * nice, and on each segment in both forms. If none hits, it builds a ValidationContext from the
 * stripped text, the two quote views and the parse facts and runs the validators in table order; a
 * block ends the run, while warnings gather and are joined into one outcome.
 * analyze_command_cached keeps recent results in a process-wide store under a mutex.
 */
#include "agent-core/judgment/bash/bash_security.h"

#include "agent-core/providers/text_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace qm::bash {

using providers::decode_utf8;
using providers::is_unicode_whitespace;
using providers::trim_unicode;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_space_like(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Lowercasing for the blocked patterns. The patterns are ASCII, so besides ASCII only the
// characters whose lowercase form contains ASCII letters matter: KELVIN SIGN (to "k") and
// LATIN CAPITAL LETTER I WITH DOT ABOVE (to "i" and a combining dot).
std::string lowercase_for_patterns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = decode_utf8(text, i, len);
    if (cp == 0x212A) out += 'k';
    else if (cp == 0x0130) out += "i\xCC\x87";
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

struct Pattern {
  std::string_view pattern;
  std::string_view message;
};

// These count only where the text ends or a delimiter follows the slash, as blocked_pattern_reason
// tests. They must be written in lowercase because the text is lowercased first, which is how
// chmod -R 777 / meets the -r entry.
constexpr std::array<Pattern, 3> kRootAnchored = {{
    {"rm -rf /", "Blocked: recursive deletion of root filesystem"},
    {"rm -fr /", "Blocked: recursive deletion of root filesystem"},
    {"chmod -r 777 /", "Blocked: recursive permission change on root"},
}};

constexpr std::array<Pattern, 4> kBlockedSubstrings = {{
    {"mkfs.", "Blocked: filesystem formatting command"},
    {":(){:|:&};:", "Blocked: fork bomb detected"},
    {":(){ :|:& };:", "Blocked: fork bomb detected"},
    {"> /dev/sda", "Blocked: direct write to block device"},
}};

const std::unordered_set<std::string_view>& safe_assignment_names() {
  static const std::unordered_set<std::string_view> names = {
      "GOEXPERIMENT", "GOOS",        "GOARCH",    "CGO_ENABLED", "GO111MODULE",
      "RUST_BACKTRACE", "RUST_LOG",  "NODE_ENV",  "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE",
      "PYTEST_DISABLE_PLUGIN_AUTOLOAD", "PYTEST_DEBUG", "LANG", "LANGUAGE", "LC_ALL",
      "LC_CTYPE",     "LC_TIME",     "CHARSET",   "TERM",        "COLORTERM",
      "NO_COLOR",     "FORCE_COLOR", "TZ",        "LS_COLORS",   "LSCOLORS",
      "GREP_COLOR",   "GREP_COLORS", "GCC_COLORS", "TIME_STYLE", "BLOCK_SIZE",
      "BLOCKSIZE",    "CI"};
  return names;
}

// A small reader over the text for wrapper stripping.
struct Cursor {
  // p stays within 0 to t.size() and t is not shortened, so p is also an offset into the text
  // given to strip_command_wrappers. strip_timeout, strip_nice and strip_stdbuf advance a copy and
  // assign it back only once the whole wrapper has matched.
  std::string_view t;
  std::size_t p = 0;

  std::size_t blanks() {
    std::size_t n = 0;
    while (p < t.size() && is_blank(t[p])) ++p, ++n;
    return n;
  }
  // The word at the cursor, up to a blank or the end.
  std::string_view word() const {
    std::size_t e = p;
    while (e < t.size() && !is_blank(t[e])) ++e;
    return t.substr(p, e - p);
  }
  // Takes `w` when it stands at the cursor followed by at least one blank, and the blanks.
  bool take_word(std::string_view w) {
    // word() stops at a blank or the end, so a match that does not reach the end of the text is
    // followed by a blank. A wrapper name with nothing after it is refused, and the cursor stays
    // put.
    if (word() != w || p + w.size() >= t.size()) return false;
    p += w.size();
    blanks();
    return true;
  }
};

// Accepts signal names and durations such as TERM, 9 or 1.5s; an empty value fails, as does one
// with quotes, $ or other shell characters.
bool is_timeout_value(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
  });
}

// In timeout -k 5 1.5m ls the name is taken, -k takes 5 from the next word, then the digit 1, the
// fraction .5 and the unit m are read, a blank follows, and the cursor ends at ls. An unknown
// option falls through to the duration check, which fails for want of a digit and leaves c
// untouched.
bool strip_timeout(Cursor& c) {
  Cursor k = c;
  if (!k.take_word("timeout")) return false;
  while (true) {
    std::string_view w = k.word();
    if (w == "--foreground" || w == "--preserve-status" || w == "--verbose" || w == "-v") {
      k.p += w.size();
      k.blanks();
    } else if ((w.starts_with("--signal=") && is_timeout_value(w.substr(9))) ||
               (w.starts_with("--kill-after=") && is_timeout_value(w.substr(13)))) {
      k.p += w.size();
      k.blanks();
    } else if (w == "--signal" || w == "--kill-after" || w == "-s" || w == "-k") {
      Cursor v = k;
      v.p += w.size();
      if (v.blanks() == 0) return false;
      std::string_view value = v.word();
      if (!is_timeout_value(value)) return false;
      v.p += value.size();
      v.blanks();
      k = v;
    } else if ((w.starts_with("-s") || w.starts_with("-k")) && w.size() > 2 && w[1] != '-' &&
               is_timeout_value(w.substr(2))) {
      k.p += w.size();
      k.blanks();
    } else if (w == "--" && k.p + 2 < k.t.size()) {
      k.p += 2;
      k.blanks();
      break;
    } else {
      break;
    }
  }
  // The duration: digits, an optional fraction, an optional unit, then at least one blank.
  std::size_t q = k.p;
  std::size_t digits = 0;
  while (q < k.t.size() && is_ascii_digit(k.t[q])) ++q, ++digits;
  if (digits == 0) return false;
  if (q < k.t.size() && k.t[q] == '.') {
    ++q;
    while (q < k.t.size() && is_ascii_digit(k.t[q])) ++q;
  }
  if (q < k.t.size() && (k.t[q] == 's' || k.t[q] == 'm' || k.t[q] == 'h' || k.t[q] == 'd')) ++q;
  // Requiring a blank keeps 5x, or a duration at the very end of the text, from counting as a
  // wrapper with a command behind it.
  if (q >= k.t.size() || !is_blank(k.t[q])) return false;
  k.p = q;
  k.blanks();
  c = k;
  return true;
}

bool strip_optional_double_dash(Cursor& c) {
  Cursor k = c;
  if (k.take_word("--")) c = k;
  return true;
}

bool strip_time(Cursor& c) {
  if (!c.take_word("time")) return false;
  return strip_optional_double_dash(c);
}

bool strip_nohup(Cursor& c) {
  if (!c.take_word("nohup")) return false;
  return strip_optional_double_dash(c);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// Takes three forms: nice -n 5 cmd, nice -5 cmd and plain nice cmd. After -n the number may carry
// a minus, as in nice -n -5 cmd; a word there that is not a number refuses the whole wrapper and
// leaves c unchanged.
bool strip_nice(Cursor& c) {
  Cursor k = c;
  if (!k.take_word("nice")) return false;
  std::string_view w = k.word();
  if (w == "-n") {
    Cursor v = k;
    v.p += 2;
    if (v.blanks() == 0) return false;
    std::string_view n = v.word();
    std::string_view digits = n.starts_with('-') ? n.substr(1) : n;
    if (!all_digits(digits) || v.p + n.size() >= v.t.size()) return false;
    v.p += n.size();
    v.blanks();
    k = v;
  } else if (w.size() > 1 && w[0] == '-' && all_digits(w.substr(1))) {
    if (k.p + w.size() >= k.t.size()) return false;
    k.p += w.size();
    k.blanks();
  }
  strip_optional_double_dash(k);
  c = k;
  return true;
}

bool strip_stdbuf(Cursor& c) {
  Cursor k = c;
  if (!k.take_word("stdbuf")) return false;
  std::size_t options = 0;
  while (true) {
    std::string_view w = k.word();
    auto is_buf = [](char ch) { return is_ascii_digit(ch) || ch == 'L' || ch == 'N'; };
    // A word that is not a buffering option, such as the command, ends the loop; one that starts
    // as an option but has other characters after the mode, such as -oLx, refuses the whole
    // wrapper.
    if (w.size() < 3 || w[0] != '-' || (w[1] != 'i' && w[1] != 'o' && w[1] != 'e') || !is_buf(w[2])) break;
    if (!std::all_of(w.begin() + 2, w.end(), is_buf)) return false;
    if (k.p + w.size() >= k.t.size()) return false;
    k.p += w.size();
    k.blanks();
    ++options;
  }
  if (options == 0) return false;
  strip_optional_double_dash(k);
  c = k;
  return true;
}

bool strip_safe_assignment(Cursor& c) {
  // The name runs from the cursor to the next =, wherever that is. In ls a=b it would be "ls a",
  // which is not in the set, so the lookup refuses ordinary commands.
  std::size_t eq = c.t.find('=', c.p);
  if (eq == std::string_view::npos) return false;
  std::string_view name = c.t.substr(c.p, eq - c.p);
  if (!safe_assignment_names().contains(name)) return false;
  std::size_t q = eq + 1;
  while (q < c.t.size()) {
    char ch = c.t[q];
    // Only plain value characters are passed over. LANG=$X stops at the $ and LANG=C;ls at the ;,
    // neither of which is a blank, so neither assignment is stripped.
    if (!(is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '/' || ch == ':' || ch == '_')) break;
    ++q;
  }
  if (q == eq + 1 || q >= c.t.size() || !is_blank(c.t[q])) return false;
  c.p = q;
  c.blanks();
  return true;
}

// --- Validators -----------------------------------------------------------------------------

const std::string kNotice = "[security notice] ";

ValidatorOutcome validate_control_characters(const ValidationContext& ctx) {
  for (char ch : ctx.command_text) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and match the
    // first test. Tab (0x09), line feed (0x0A) and carriage return (0x0D) are let through. This is
    // the only validator in the table that blocks; the others warn or pass.
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x7F)
      return ValidatorOutcome::block(
          "Command contains non-printable control characters that could bypass security checks");
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_malformed_syntax(const ValidationContext& ctx) {
  if (ctx.facts && ctx.facts->has_error)
    return ValidatorOutcome::warn(kNotice + "Command contains malformed syntax that could be misinterpreted");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_incomplete_fragment(const ValidationContext& ctx) {
  std::string_view trimmed = trim_unicode(ctx.command_text);
  if (trimmed.empty()) return ValidatorOutcome::pass();
  if (trimmed.starts_with('-'))
    return ValidatorOutcome::warn("Command appears to be an incomplete fragment (starts with flags)");
  // Needs the raw text, since trimming has already removed a leading tab from the other view.
  if (ctx.command_text.starts_with('\t'))
    return ValidatorOutcome::warn("Command appears to be an incomplete fragment (starts with tab)");
  for (std::string_view op : {"&&", "||", ";", "<", ">"})
    if (trimmed.starts_with(op))
      return ValidatorOutcome::warn("Command appears to be a continuation line (starts with operator)");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_ansi_c_quoting(const ValidationContext& ctx) {
  std::string_view t = ctx.command_text;
  // The opening counts only if the same quote occurs again later. In echo $'a' the $ is at 5, the
  // quote at 6, and the search from 7 finds the closing quote at 8.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i] != '$' || (t[i + 1] != '\'' && t[i + 1] != '"')) continue;
    char q = t[i + 1];
    if (t.find(q, i + 2) == std::string_view::npos) continue;
    if (q == '\'')
      return ValidatorOutcome::warn(kNotice + "Command contains ANSI-C quoting ($'...') which can hide characters");
    return ValidatorOutcome::warn(kNotice + "Command contains locale quoting ($\"...\") which can hide characters");
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_substitution_syntax(const ValidationContext& ctx) {
  // Reads the view that keeps double-quoted text, because substitutions still run inside double
  // quotes, while single-quoted text has been dropped. The loop skips escaped characters, so an
  // escaped backtick does not count.
  const std::string& v = ctx.with_double_quotes;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      ++i;
      continue;
    }
    if (v[i] == '`')
      return ValidatorOutcome::warn(kNotice + "Command contains backticks (`) for command substitution");
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> constructs = {{
      {"<(", "process substitution <()"},
      {">(", "process substitution >()"},
      {"=(", "Zsh process substitution =()"},
      {"$(", "$() command substitution"},
      {"${", "${} parameter substitution"},
      {"$[", "$[] legacy arithmetic expansion"},
  }};
  for (const auto& [needle, name] : constructs)
    if (v.find(needle) != std::string::npos)
      return ValidatorOutcome::warn(kNotice + "Command contains " + std::string(name));
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_ast_substitutions(const ValidationContext& ctx) {
  if (!ctx.facts) return ValidatorOutcome::pass();
  std::vector<std::string_view> found;
  if (ctx.facts->has_command_substitution) found.push_back("command substitution ($() or backticks)");
  if (ctx.facts->has_process_substitution) found.push_back("process substitution (<() or >())");
  if (ctx.facts->has_expansion) found.push_back("parameter expansion (${...})");
  if (found.empty()) return ValidatorOutcome::pass();
  return ValidatorOutcome::warn(kNotice + "AST analysis detected: " + fmt::format("{}", fmt::join(found, ", ")));
}

ValidatorOutcome validate_subshell_and_group(const ValidationContext& ctx) {
  if (!ctx.facts) return ValidatorOutcome::pass();
  if (ctx.facts->has_subshell)
    return ValidatorOutcome::warn(kNotice + "Command contains subshell (...) which executes in a child process");
  if (ctx.facts->has_compound_statement)
    return ValidatorOutcome::warn(kNotice + "Command contains command group {...} which groups operations");
  return ValidatorOutcome::pass();
}

bool is_var_start(char c) { return is_ascii_alpha(c) || c == '_'; }

ValidatorOutcome validate_variables_in_redirects(const ValidationContext& ctx) {
  const std::string& u = ctx.unquoted;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] != '<' && u[i] != '>' && u[i] != '|') continue;
    // Fires when a variable stands next to the operator. Forward, the scan crosses white space and
    // further operators, so > $f and >> $f both reach the $; operator, $ and name need at least
    // three characters. Backward, the last word before the operator is tested, so $a | sort fires
    // too.
    bool fire = false;
    if (u.size() - i >= 3) {
      std::size_t j = i;
      while (j < u.size() && (is_space_like(u[j]) || u[j] == '<' || u[j] == '>' || u[j] == '|')) ++j;
      if (j + 1 < u.size() && u[j] == '$' && is_var_start(u[j + 1])) fire = true;
    }
    if (!fire && i > 0) {
      std::string_view before = trim_unicode(std::string_view(u).substr(0, i));
      std::size_t k = before.size();
      while (k > 0) {
        std::size_t len = 0;
        std::size_t back = k - 1;
        while (back > 0 && (static_cast<unsigned char>(before[back]) & 0xC0) == 0x80) --back;
        if (is_unicode_whitespace(decode_utf8(before, back, len))) break;
        k = back;
      }
      std::string_view word = before.substr(k);
      if (word.size() >= 2 && word[0] == '$' && is_var_start(word[1])) fire = true;
    }
    if (fire)
      return ValidatorOutcome::warn(kNotice +
                                    "Command contains variables in dangerous contexts (redirections or pipes)");
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_newlines(const ValidationContext& ctx) {
  const std::string& u = ctx.unquoted;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] != '\n' && u[i] != '\r') continue;
    if (trim_unicode(std::string_view(u).substr(i + 1)).empty()) continue;
    bool continuation = false;
    if (i == 1) continuation = u[0] == '\\';
    else if (i >= 2) continuation = u[i - 1] == '\\' && is_space_like(u[i - 2]);
    if (!continuation)
      return ValidatorOutcome::warn(kNotice + "Command contains newlines that could separate multiple commands");
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_ifs_usage(const ValidationContext& ctx) {
  if (ctx.command_text.find("$IFS") != std::string_view::npos ||
      ctx.command_text.find("${IFS") != std::string_view::npos)
    return ValidatorOutcome::warn(kNotice +
                                  "Command contains IFS variable usage which could bypass security validation");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_proc_environ(const ValidationContext& ctx) {
  // Searching from the first /proc/ is enough: an /environ that follows a later one follows the
  // first as well. The 6 below is the length of /proc/.
  std::size_t p = ctx.command_text.find("/proc/");
  if (p != std::string_view::npos && ctx.command_text.find("/environ", p + 6) != std::string_view::npos)
    return ValidatorOutcome::warn(
        kNotice + "Command accesses /proc/*/environ which could expose sensitive environment variables");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_redirections(const ValidationContext& ctx) {
  // Uses the view without quoted text, so echo "a > b" passes. Input is tested first, and a
  // command with both directions gets only that message.
  if (ctx.unquoted.find('<') != std::string::npos)
    return ValidatorOutcome::warn(kNotice +
                                  "Command contains input redirection (<) which could read sensitive files");
  if (ctx.unquoted.find('>') != std::string::npos)
    return ValidatorOutcome::warn(kNotice +
                                  "Command contains output redirection (>) which could write to arbitrary files");
  return ValidatorOutcome::pass();
}

// The escaped-character scan shared by the escaped-whitespace and escaped-operator checks: calls `hit` with the byte after each backslash
// that stands outside quotes; stops when it returns true.
template <class Hit>
bool scan_escapes_outside_quotes(std::string_view t, Hit&& hit) {
  // In single quotes a backslash is literal and only the closing quote counts. In double quotes
  // the byte after a backslash is skipped, so an escaped quote does not end them. Outside quotes
  // the pair is skipped after the call, so the second of two backslashes does not escape what
  // follows.
  bool sq = false, dq = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (sq) {
      if (c == '\'') sq = false;
      continue;
    }
    if (dq) {
      if (c == '\\') ++i;
      else if (c == '"') dq = false;
      continue;
    }
    if (c == '\'') sq = true;
    else if (c == '"') dq = true;
    else if (c == '\\' && i + 1 < t.size()) {
      if (hit(t[i + 1])) return true;
      ++i;
    }
  }
  return false;
}

ValidatorOutcome validate_escaped_whitespace(const ValidationContext& ctx) {
  if (scan_escapes_outside_quotes(ctx.command_text, [](char n) { return n == ' ' || n == '\t'; }))
    return ValidatorOutcome::warn(kNotice +
                                  "Command contains backslash-escaped whitespace that could alter command parsing");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_escaped_operators(const ValidationContext& ctx) {
  // A parsed command without a list passes at once; when there are no facts, the scan decides
  // alone.
  if (ctx.facts && !ctx.facts->has_list) return ValidatorOutcome::pass();
  if (scan_escapes_outside_quotes(ctx.command_text, [](char n) {
        return n == '&' || n == ';' || n == '<' || n == '>' || n == '|';
      }))
    return ValidatorOutcome::warn(
        kNotice + "Command contains a backslash before a shell operator which can hide command structure");
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_unicode_whitespace(const ValidationContext& ctx) {
  std::string_view t = ctx.command_text;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 0;
    // The loop moves by the decoded length, so it needs decode_utf8 to report at least one byte,
    // even for invalid input.
    char32_t cp = decode_utf8(t, i, len);
    i += len;
    if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF)
      return ValidatorOutcome::warn(
          kNotice + "Command contains Unicode whitespace characters that could cause parsing inconsistencies");
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_brace_expansion(const ValidationContext& ctx) {
  const std::string& u = ctx.unquoted;
  auto escaped = [&](std::size_t i) {
    // An odd run of backslashes escapes the brace; an even run is made of escaped backslashes.
    // With two before a {, n is 2 and the brace is live.
    std::size_t n = 0;
    while (i > n && u[i - n - 1] == '\\') ++n;
    return n % 2 == 1;
  };
  // One pass with a stack of open braces: each frame notes a "," or ".." at its own depth and
  // fires when its matching brace closes; braces left open have no match and are skipped.
  std::vector<bool> frames;
  // In {a,{b}} the outer frame opens, the comma marks it, the inner frame opens and closes
  // unmarked, and the last brace closes the marked outer frame and fires. {1..3} fires through its
  // two dots, {a} does not.
  for (std::size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if (c == '{' && !escaped(i)) {
      frames.push_back(false);
    } else if (c == '}' && !escaped(i)) {
      if (frames.empty()) continue;
      bool hit = frames.back();
      frames.pop_back();
      if (hit)
        return ValidatorOutcome::warn(kNotice +
                                      "Command contains brace expansion that could alter command parsing");
    } else if (!frames.empty() && (c == ',' || (c == '.' && i + 1 < u.size() && u[i + 1] == '.'))) {
      frames.back() = true;
    }
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_fc_and_zsh_builtins(const ValidationContext& ctx) {
  static constexpr std::array<std::string_view, 17> zsh = {
      "zmodload", "emulate", "sysopen", "sysread",  "syswrite", "sysseek", "zpty",     "ztcp",    "zsocket",
      "zf_rm",    "zf_mv",   "zf_ln",   "zf_chmod", "zf_chown", "zf_mkdir", "zf_rmdir", "zf_chgrp"};
  // Only the first word that is not one of the four prefixes is examined; every path past them
  // returns. The text has lost its wrappers, so timeout 5 zmodload x is judged by zmodload.
  for (std::string_view w : providers::split_unicode_whitespace(ctx.normalized)) {
    if (w == "noglob" || w == "nocorrect" || w == "command" || w == "builtin") continue;
    if (w == "fc") {
      if (ctx.normalized.find("-e") != std::string_view::npos)
        return ValidatorOutcome::warn(kNotice +
                                      "Command uses 'fc -e' which can execute arbitrary commands via editor");
      return ValidatorOutcome::pass();
    }
    if (std::find(zsh.begin(), zsh.end(), w) != zsh.end())
      return ValidatorOutcome::warn(kNotice + "Command uses Zsh-specific '" + std::string(w) +
                                    "' which can bypass security checks");
    return ValidatorOutcome::pass();
  }
  return ValidatorOutcome::pass();
}

ValidatorOutcome validate_eval(const ValidationContext& ctx) {
  std::string_view t = ctx.command_text;
  bool sq = false, dq = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (sq) {
      if (c == '\'') sq = false;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (dq) {
      if (c == '"') dq = false;
      continue;
    }
    if (c == '\'') {
      sq = true;
      continue;
    }
    if (c == '"') {
      dq = true;
      continue;
    }
    if (t.substr(i, 4) != "eval") continue;
    // The keyword must stand alone: evaluate fails the test after it and medieval the test before
    // it, while (eval x) meets both and warns.
    bool before_ok = i == 0 || !is_ascii_alnum(t[i - 1]);
    bool after_ok = i + 4 >= t.size() || !(is_ascii_alnum(t[i + 4]) || t[i + 4] == '_');
    if (before_ok && after_ok)
      return ValidatorOutcome::warn(kNotice + "eval keyword detected — commands may be constructed dynamically");
  }
  return ValidatorOutcome::pass();
}

// The two quote views: `with_double_quotes` keeps double-quoted content, `unquoted` drops it;
// both drop quote characters and single-quoted content. Each kept byte becomes the character
// with that code, so the views are valid UTF-8 whatever the input.
void build_quote_views(std::string_view t, std::string& with_dq, std::string& unquoted) {
  // Bytes from 0x80 up are written as two bytes, so 0xE9 becomes 0xC3 0xA9, and offsets in the
  // views need not match offsets in the command.
  auto put = [](std::string& out, char ch) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  };
  bool sq = false, dq = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    // Escaped pairs are copied whole, so an escaped quote does not switch the state and validators
    // can still see the backslash. For a "b" 'c' the first view holds a, blank, b, blank and the
    // second a and two blanks.
    if (c == '\\' && !sq && i + 1 < t.size()) {
      put(with_dq, c);
      put(with_dq, t[i + 1]);
      if (!dq) {
        put(unquoted, c);
        put(unquoted, t[i + 1]);
      }
      ++i;
      continue;
    }
    if (c == '\'' && !dq) {
      sq = !sq;
      continue;
    }
    if (c == '"' && !sq) {
      dq = !dq;
      continue;
    }
    if (sq) continue;
    put(with_dq, c);
    if (!dq) put(unquoted, c);
  }
}

std::string join_warnings(const std::vector<std::string_view>& messages) {
  // Needs at least one message. Three messages give the first one followed by ; (+2 more
  // warning(s)).
  if (messages.size() == 1) return std::string(messages[0]);
  return fmt::format("{}; (+{} more warning(s))", messages[0], messages.size() - 1);
}

}  // namespace

const std::vector<ValidatorRow>& security_validators() {
  // The order is part of the behaviour: the first warning in table order leads the joined message,
  // and the blocking check on control characters runs before the rest. The class in each row
  // travels with its warning, so newline and redirection warnings can be told apart from the
  // others.
  static const std::vector<ValidatorRow> rows = {
      {"validate_control_characters", validate_control_characters, WarningClass::General},
      {"validate_malformed_syntax", validate_malformed_syntax, WarningClass::General},
      {"validate_incomplete_fragment", validate_incomplete_fragment, WarningClass::General},
      {"validate_ansi_c_quoting", validate_ansi_c_quoting, WarningClass::General},
      {"validate_substitution_syntax", validate_substitution_syntax, WarningClass::General},
      {"validate_ast_substitutions", validate_ast_substitutions, WarningClass::General},
      {"validate_subshell_and_group", validate_subshell_and_group, WarningClass::General},
      {"validate_variables_in_redirects", validate_variables_in_redirects, WarningClass::General},
      {"validate_newlines", validate_newlines, WarningClass::Newline},
      {"validate_ifs_usage", validate_ifs_usage, WarningClass::General},
      {"validate_proc_environ", validate_proc_environ, WarningClass::General},
      {"validate_redirections", validate_redirections, WarningClass::Redirection},
      {"validate_escaped_whitespace", validate_escaped_whitespace, WarningClass::General},
      {"validate_escaped_operators", validate_escaped_operators, WarningClass::General},
      {"validate_unicode_whitespace", validate_unicode_whitespace, WarningClass::General},
      {"validate_brace_expansion", validate_brace_expansion, WarningClass::General},
      {"validate_fc_and_zsh_builtins", validate_fc_and_zsh_builtins, WarningClass::General},
      {"validate_eval", validate_eval, WarningClass::General},
  };
  return rows;
}

std::optional<std::string> blocked_pattern_reason(std::string_view text) {
  std::string lower = lowercase_for_patterns(text);
  for (const auto& [pattern, message] : kRootAnchored) {
    std::size_t at = lower.find(pattern);
    if (at == std::string::npos) continue;
    std::size_t after = at + pattern.size();
    if (after == lower.size()) return std::string(message);
    char n = lower[after];
    if (n == ' ' || n == '\t' || n == '\n' || n == ';' || n == '&' || n == '|' || n == ')' || n == '*')
      return std::string(message);
  }
  for (const auto& [pattern, message] : kBlockedSubstrings)
    if (lower.find(pattern) != std::string::npos) return std::string(message);
  return std::nullopt;
}

std::string_view strip_command_wrappers(std::string_view text) {
  Cursor c{text, 0};
  // Assignments are taken first, then wrappers in any number and order. LANG=C timeout 5 ls moves
  // the cursor from 0 to 7 past the assignment and to 17 past the wrapper, leaving ls. A
  // successful strip moves the cursor forward, so both loops end. The result is a view into text.
  while (true) {
    c.blanks();
    if (!strip_safe_assignment(c)) break;
  }
  while (true) {
    c.blanks();
    if (!(strip_timeout(c) || strip_time(c) || strip_nice(c) || strip_nohup(c) || strip_stdbuf(c))) break;
  }
  return trim_unicode(text.substr(c.p));
}

std::vector<std::string_view> split_command_segments(std::string_view t) {
  std::vector<std::string_view> out;
  auto emit = [&](std::size_t from, std::size_t to) {
    std::string_view chunk = trim_unicode(t.substr(from, to - from));
    if (!chunk.empty()) out.push_back(chunk);
  };
  bool sq = false, dq = false, bt = false;
  // A separator counts only with no quote, backtick, $( or ${ open. The counters do not go below
  // zero, so an unmatched ) or } has no effect. In a && b the operator at 2 has width 2: a is
  // emitted, i moves to 3, start becomes 4, and b is emitted at the end.
  std::size_t paren = 0, brace = 0, start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (sq) {
      if (c == '\'') sq = false;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '\'' && !dq && !bt) {
      sq = true;
      continue;
    }
    if (c == '"' && !bt) {
      dq = !dq;
      continue;
    }
    char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (c == '$' && next == '(') {
      ++paren;
      ++i;
      continue;
    }
    if (c == '$' && next == '{') {
      ++brace;
      ++i;
      continue;
    }
    if (c == ')' && paren > 0) --paren;
    else if (c == '}' && brace > 0) --brace;
    else if (c == '`') bt = !bt;
    if (dq || bt || paren > 0 || brace > 0) continue;
    std::size_t width = 0;
    if (c == '|') width = next == '|' ? 2 : 1;
    else if (c == ';') width = 1;
    else if (c == '&' && next == '&') width = 2;
    if (width == 0) continue;
    emit(start, i);
    i += width - 1;
    start = i + 1;
  }
  if (start <= t.size()) emit(start, t.size());
  return out;
}

std::string command_snippet(std::string_view text) {
  if (text.size() <= 80) return std::string(text);
  // The cut moves back to the start of a character: if a three-byte character covers bytes 79 to
  // 81, it goes from 80 to 79. Index 80 is valid because shorter texts have already returned.
  std::size_t cut = 80;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

bool is_relative_path_text(std::string_view text) {
  // Quotes at either end are removed without checking that they pair up, and an empty text counts
  // as relative.
  std::string_view t = trim_unicode(text);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  if (t.empty()) return true;
  return !(t.starts_with('/') || t == "~" || t.starts_with("~/"));
}

CommandSummary analyze_command(std::string_view text, const BlockedCheck& blocked_check) {
  // A blocked result counts as fully analyzed although the command has not been parsed; its
  // redirects and other facts stay at their defaults.
  auto blocked = [](std::string message) {
    CommandSummary s;
    s.outcome = ValidatorOutcome::block(std::move(message));
    s.fully_analyzed = true;
    return s;
  };
  if (auto reason = blocked_check(text)) return blocked(std::move(*reason));
  std::string_view stripped = strip_command_wrappers(text);
  if (stripped != text) {
    if (auto reason = blocked_check(stripped))
      return blocked(fmt::format("{} (after normalizing wrappers: {})", *reason, command_snippet(stripped)));
  }
  // Wrappers are stripped only at the start of a text, so each segment is stripped and checked on
  // its own: a && timeout 5 b stays unchanged as a whole, while its second segment becomes b.
  for (std::string_view segment : split_command_segments(text)) {
    if (auto reason = blocked_check(segment))
      return blocked(fmt::format("{} (in subcommand: {})", *reason, command_snippet(segment)));
    std::string_view seg_stripped = strip_command_wrappers(segment);
    if (seg_stripped != segment) {
      if (auto reason = blocked_check(seg_stripped))
        return blocked(fmt::format("{} (in subcommand after normalizing wrappers: {})", *reason,
                                   command_snippet(seg_stripped)));
    }
  }

  ValidationContext ctx;
  ctx.command_text = text;
  ctx.normalized = stripped;
  build_quote_views(text, ctx.with_double_quotes, ctx.unquoted);
  // An empty or overlong text leaves the facts empty; the validators that read only text still do
  // their work.
  if (!text.empty() && text.size() <= kMaxParsedCommandBytes) ctx.facts = parse_bash(text);

  CommandSummary summary;
  for (const auto& row : security_validators()) {
    ValidatorOutcome o = row.validate(ctx);
    // A block drops the warnings gathered so far, and later validators do not run.
    if (o.is_block()) {
      summary.outcome = std::move(o);
      summary.warnings.clear();
      break;
    }
    if (o.is_warn()) summary.warnings.push_back({std::move(o.message), row.warning_class});
  }
  if (!summary.outcome.is_block() && !summary.warnings.empty()) {
    // These views point into summary.warnings, which must not change until the messages are
    // joined.
    std::vector<std::string_view> messages;
    for (const auto& w : summary.warnings) messages.push_back(w.message);
    summary.outcome = ValidatorOutcome::warn(join_warnings(messages));
  }
  // The facts are moved out only here because the validators read them until the loop ends.
  // Without facts, this function does not mark the summary as fully analyzed.
  if (ctx.facts) {
    summary.redirects = std::move(ctx.facts->redirects);
    summary.heredoc_bodies = std::move(ctx.facts->heredoc_bodies);
    summary.stray_redirect_char = ctx.facts->stray_redirect_char;
    summary.separating_newline = ctx.facts->separating_newline;
    summary.dynamic_command_name = ctx.facts->dynamic_command_name;
    summary.fully_analyzed = true;
  }
  return summary;
}

namespace {

struct CacheEntry {
  std::string key;
  CommandSummary summary;
};

struct AnalysisCache {
  // Guards entries; misses is atomic because it is read and raised without the lock.
  std::mutex mutex;
  std::deque<CacheEntry> entries;
  std::atomic<std::size_t> misses{0};

  // The caller must hold the mutex, and the pointer is good only while it does, since another
  // thread may drop the entry.
  const CommandSummary* find(std::string_view key) const {
    for (const auto& e : entries)
      if (e.key.size() == key.size() && e.key == key) return &e.summary;
    return nullptr;
  }
};

AnalysisCache& analysis_cache() {
  static AnalysisCache cache;
  return cache;
}

}  // namespace

CommandSummary analyze_command_cached(std::string_view text) {
  AnalysisCache& cache = analysis_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (const CommandSummary* hit = cache.find(text)) return *hit;
  }
  cache.misses.fetch_add(1, std::memory_order_relaxed);
  // Analysed without the lock: a slow parse must not hold up other callers.
  CommandSummary summary = analyze_command(text, blocked_pattern_reason);
  std::lock_guard lock(cache.mutex);
  // Another thread may have stored the same text in the meantime, and a second entry would only
  // take up room. Both analyses have counted as misses.
  if (cache.find(text)) return summary;
  // The entry stored longest ago goes first; a hit does not move an entry back in the queue.
  if (cache.entries.size() >= kAnalysisCacheEntries) cache.entries.pop_front();
  cache.entries.push_back({std::string(text), summary});
  return summary;
}

std::size_t analysis_cache_misses() { return analysis_cache().misses.load(std::memory_order_relaxed); }

ValidatorOutcome screen_shell_argument(std::string_view text, bool block_only) {
  // Goes past the cache, so nothing is stored and the miss count stays unchanged.
  ValidatorOutcome o = analyze_command(text, blocked_pattern_reason).outcome;
  // With block_only a warning becomes a pass and its message is lost; a block is returned either
  // way.
  if (block_only && o.is_warn()) return ValidatorOutcome::pass();
  return o;
}

}  // namespace qm::bash
